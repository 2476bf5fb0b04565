import { describe, expect, it } from 'vitest'
import { isCountedQuantity, isWholeQuantity, visibleRange } from './counting'
import { allowed, screensFor } from './nav'

describe('stock quantities', () => {
  it('takes whole quantities, negative ones too, for transfers and opening stock', () => {
    expect(['0', '12', '-3', ' 7 '].every(isWholeQuantity)).toBe(true)
    expect(['', '1.5', '1e3', '١٢', '--1'].some(isWholeQuantity)).toBe(false)
  })
  it('takes counted quantities with fractions, never negative', () => {
    expect(['0', '8', '2.5', '0.125'].every(isCountedQuantity)).toBe(true)
    expect(['', '-1', '.5', '2.', '1,5', 'x'].some(isCountedQuantity)).toBe(false)
  })
})

describe('windowed list', () => {
  it.each([
    // scrollTop, viewport, row height, total, first, last
    [0, 480, 40, 50000, 0, 20],
    [40000, 480, 40, 50000, 992, 1020],
    [1999520, 480, 40, 50000, 49980, 50000],
    [0, 480, 40, 3, 0, 3],
    [0, 480, 40, 0, 0, 0],
    [5000, 480, 40, 10, 10, 10],
  ])('scrolled to %i shows rows from %#', (scrollTop, viewport, height, total, first, last) => {
    expect(visibleRange(scrollTop, viewport, height, total)).toEqual({ first, last })
  })
})

describe('stock, locations and staff by role', () => {
  it('offers staff accounts and count decisions to the manager only, transfers to purchasing too', () => {
    const paths = (role: string) => screensFor(role).map((screen) => screen.path)
    expect(paths('supermarket_manager')).toEqual(expect.arrayContaining(['/stock', '/stock-counts', '/locations', '/staff']))
    for (const role of ['cashier', 'supervisor', 'purchases_staff']) {
      expect(paths(role)).toEqual(expect.arrayContaining(['/stock', '/stock-counts', '/locations']))
      expect(paths(role)).not.toContain('/staff')
      expect(allowed('manageCounts', role)).toBe(false)
    }
    expect(allowed('stockTransfer', 'purchases_staff')).toBe(true)
    expect(allowed('stockTransfer', 'supervisor')).toBe(false)
    expect(allowed('openingStock', 'purchases_staff')).toBe(false)
  })
})
