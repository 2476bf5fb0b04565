// Quantities typed on the stock screens, and the rows of a long list that are in view.

// A whole number of items, negative for a move the other way.
export const isWholeQuantity = (value: string) => /^-?\d+$/.test(value.trim())

// A counted quantity: not negative, fractions allowed (goods sold by weight).
export const isCountedQuantity = (value: string) => /^\d+(\.\d+)?$/.test(value.trim())

// Which rows of a list of `total` rows of `rowHeight` pixels are in a viewport scrolled to
// `scrollTop`, with `margin` rows more on each side; `last` is exclusive.
export function visibleRange(scrollTop: number, viewport: number, rowHeight: number, total: number, margin = 8) {
  const first = Math.min(total, Math.max(0, Math.floor(scrollTop / rowHeight) - margin))
  const last = Math.min(total, Math.ceil((scrollTop + viewport) / rowHeight) + margin)
  return { first, last }
}
