import { describe, expect, it } from 'vitest'
import { formatAmount, isAmountText } from './amount'
import { csvCell, parseCsv, toCsv } from './csv'
import { TABLES, translate } from './i18n'
import { SCREENS, allowed, screensFor } from './nav'

describe('amounts', () => {
  it.each([
    ['12.5', '12.500'], ['3', '3.000'], ['0', '0.000'], ['-0.25', '-0.250'], ['400.0', '400.000'],
    ['0.1234', '0.123'], ['0.1235', '0.124'], ['9.9995', '10.000'], ['-999.9999', '-1000.000'],
    ['-0.0001', '0.000'], ['00012.3', '12.300'], ['123456789012345678.5', '123456789012345678.500'],
    ['.5', '0.500'], ['', ''], ['abc', 'abc'],
  ])('%s shows as %s', (input, shown) => {
    expect(formatAmount(input)).toBe(shown)
  })
  it('accepts only what the API takes as an amount', () => {
    expect(['1', '1.5', '0.125'].every(isAmountText)).toBe(true)
    expect(['', '1.2345', '-1', '1e3', '1,5'].some(isAmountText)).toBe(false)
  })
})

describe('csv', () => {
  it('quotes what needs quoting and defuses formulas', () => {
    expect(csvCell('a,b')).toBe('"a,b"')
    expect(csvCell('say "hi"')).toBe('"say ""hi"""')
    expect(csvCell('=SUM(A1)')).toBe("'=SUM(A1)")
    expect(csvCell('-12.5')).toBe('-12.5')
    expect(csvCell(null)).toBe('')
  })
  it('reads back what it writes, with line breaks and Arabic', () => {
    const rows = [['code', 'name'], ['T-1', 'شاي\nأخضر'], ['T-2', 'a "b", c']]
    expect(parseCsv(toCsv(rows[0], rows.slice(1)))).toEqual(rows)
    expect(parseCsv('\ufeffa,b\r\n\r\n1,2')).toEqual([['a', 'b'], ['1', '2']])
  })
})

describe('texts', () => {
  it('has every text in both languages, none empty, with the same placeholders', () => {
    const keys = Object.keys(TABLES.en).sort()
    expect(Object.keys(TABLES.ar).sort()).toEqual(keys)
    for (const key of keys) {
      const en = TABLES.en[key as keyof typeof TABLES.en]
      const ar = TABLES.ar[key as keyof typeof TABLES.ar]
      expect(en.trim(), key).not.toBe('')
      expect(ar.trim(), key).not.toBe('')
      expect((ar.match(/\{\w+\}/g) ?? []).sort(), key).toEqual((en.match(/\{\w+\}/g) ?? []).sort())
    }
  })
  it('fills placeholders', () => {
    expect(translate('en', 'pageOf', { page: 2, pages: 5 })).toBe('Page 2 of 5')
    expect(translate('ar', 'pageOf', { page: 2, pages: 5 })).toBe('صفحة 2 من 5')
  })
})

describe('navigation by role', () => {
  it('shows every screen without a guard to every role and keeps guarded actions to their roles', () => {
    expect(screensFor('cashier').map((s) => s.path)).toEqual(SCREENS.filter((s) => !s.roles).map((s) => s.path))
    expect(allowed('createItem', 'purchases_staff')).toBe(true)
    expect(allowed('createItem', 'cashier')).toBe(false)
    expect(allowed('syncStatus', 'supervisor')).toBe(true)
    expect(allowed('syncStatus', 'expenses_staff')).toBe(false)
    expect(allowed('salesReport', 'supervisor')).toBe(false)
  })
})
