import { describe, expect, it } from 'vitest'
import { barcodeFor, barRuns, CODE128, code128Modules, code128Values, ean13Modules, isEan13 } from './barcode'

describe('barcodes for shelf labels', () => {
  it('takes only EAN-13 codes whose check digit is right', () => {
    const cases: [string, boolean][] = [
      ['4006381333931', true], ['6281000000011', false], ['6281000000014', true], ['5901234123457', true],
      ['5901234123458', false], ['590123412345', false], ['590123412345X', false], ['', false],
    ]
    for (const [code, valid] of cases) expect(isEan13(code), code).toBe(valid)
  })

  it('draws EAN-13 with its guards, its parity from the first digit and 95 modules', () => {
    const modules = ean13Modules('5901234123457')
    expect(modules).toHaveLength(95)
    expect(modules.slice(0, 3)).toBe('101')
    expect(modules.slice(45, 50)).toBe('01010')
    expect(modules.slice(92)).toBe('101')
    // First digit 5: L G G L L G; the second digit 9 is in the L set, the third 0 in the G set.
    expect(modules.slice(3, 10)).toBe('0001011')
    expect(modules.slice(10, 17)).toBe('0100111')
    // The last digit 7 in the R set.
    expect(modules.slice(85, 92)).toBe('1000100')
  })

  it('has a Code 128 table whose symbols are 11 modules with an even number of bar modules', () => {
    expect(CODE128).toHaveLength(107)
    expect(new Set(CODE128).size).toBe(107)
    CODE128.slice(0, 106).forEach((symbol, value) => {
      const widths = [...symbol].map(Number)
      expect(widths.reduce((a, b) => a + b), String(value)).toBe(11)
      expect((widths[0] + widths[2] + widths[4]) % 2, String(value)).toBe(0)
    })
    expect([...CODE128[106]].map(Number).reduce((a, b) => a + b)).toBe(13)
  })

  it('draws other codes in Code 128 B with the check symbol', () => {
    // Start B (104) + "A" (33) * 1 + "b" (66) * 2 = 269, 269 mod 103 = 63.
    expect(code128Values('Ab')).toEqual([104, 33, 66, 63, 106])
    expect(code128Modules('OIL-15')).toHaveLength(11 * (6 + 2) + 13)
    expect(barcodeFor('OIL-15')?.kind).toBe('code128')
    expect(barcodeFor('5901234123457')?.kind).toBe('ean13')
    expect(barcodeFor('6281000000011')?.kind).toBe('code128')
    expect(barcodeFor('زيت')).toBeNull()
    expect(barRuns('0110111')).toEqual([[1, 2], [4, 3]])
  })
})
