import { describe, expect, it, vi } from 'vitest'

// The pages' modules listen to the browser's history when loaded; the tests run without a page.
vi.hoisted(() => { (globalThis as { window?: unknown }).window ??= { addEventListener: () => {} } })
import { screensFor } from '../lib/nav'
import { ageInWords, backupIsStale, formatBytes } from './system'

describe('system page', () => {
  it('is offered to managers only', () => {
    expect(screensFor('supermarket_manager').map((s) => s.path)).toContain('/system')
    for (const role of ['supervisor', 'cashier', 'purchases_staff', 'expenses_staff', 'iban_staff']) {
      expect(screensFor(role).map((s) => s.path)).not.toContain('/system')
    }
  })

  it.each([
    [0, false], [2 * 86400, false], [2 * 86400 + 1, true], [30 * 86400, true],
  ])('a backup %i seconds old is stale: %s', (age, stale) => {
    expect(backupIsStale(age)).toBe(stale)
  })

  it.each([
    [90, 'en', '1 minute ago'], [7200, 'en', '2 hours ago'], [3 * 86400 + 5, 'en', '3 days ago'],
    // Digits are Arabic-Indic or Latin as the engine's locale data has them.
    [3 * 86400, 'ar', /^قبل (3|٣) أيام$/],
  ])('%i seconds in %s read %s', (age, language, words) => {
    expect(ageInWords(age, language)).toMatch(words)
  })

  it.each([
    [512, 'en', '512 byte'], [52_428_800, 'en', '52.4 MB'], [1_500_000_000_000, 'en', '1.5 TB'],
  ])('%i bytes in %s read "%s"', (bytes, language, text) => {
    expect(formatBytes(bytes, language)).toBe(text)
  })
})
