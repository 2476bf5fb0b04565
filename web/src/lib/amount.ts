// Amounts travel as decimal text ("12.5", "-0.25", "3"); they are shown with exactly three
// decimals by working on the digits, so no value ever passes through floating point.
const DECIMAL = /^\s*([+-]?)(\d*)(?:\.(\d*))?\s*$/

export function formatAmount(text: string | number | null | undefined): string {
  if (text === null || text === undefined || text === '') return ''
  const raw = String(text)
  const match = DECIMAL.exec(raw)
  if (!match || (match[2] === '' && (match[3] ?? '') === '')) return raw
  const sign = match[1] === '-' ? '-' : ''
  let whole = match[2].replace(/^0+(?=\d)/, '') || '0'
  const fraction = (match[3] ?? '').padEnd(4, '0')
  let kept = fraction.slice(0, 3)
  // Half away from zero on the fourth digit, carried through the digits as text.
  if (fraction[3] >= '5') {
    const digits = (whole + kept).split('').map(Number)
    let i = digits.length - 1
    while (i >= 0) {
      if (digits[i] === 9) { digits[i] = 0; i -= 1 } else { digits[i] += 1; break }
    }
    const joined = (i < 0 ? '1' : '') + digits.join('')
    whole = joined.slice(0, joined.length - 3)
    kept = joined.slice(joined.length - 3)
  }
  const isZero = /^0*$/.test(whole + kept)
  return `${isZero ? '' : sign}${whole}.${kept}`
}

// A decimal text the API accepts: digits with an optional point and up to three decimals.
export function isAmountText(text: string): boolean {
  return /^\d+(\.\d{1,3})?$/.test(text.trim())
}
