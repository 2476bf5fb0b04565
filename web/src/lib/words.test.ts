import { describe, expect, it } from 'vitest'
import { TABLES, parseTime, translate, type TextKey } from './i18n'
import { SCREENS } from './nav'
import { syncState } from './sync'

describe('counts in words', () => {
  it.each([
    ['en', 1, '1 row'], ['en', 2, '2 rows'], ['en', 0, '0 rows'],
    ['ar', 0, 'لا صفوف'], ['ar', 1, 'صف واحد'], ['ar', 2, 'صفان'], ['ar', 6, '6 صفوف'],
    ['ar', 11, '11 صفًا'], ['ar', 100, '100 صف'], ['ar', 103, '103 صفوف'],
  ] as const)('%s: %i is "%s"', (lang, total, text) => {
    expect(translate(lang, 'rowsTotal', { total })).toBe(text)
  })
  it('names the same counted placeholders in both languages', () => {
    const counted = (text: string) => [...text.matchAll(/\{(\w+), plural,/g)].map((match) => match[1]).sort()
    for (const key of Object.keys(TABLES.en) as TextKey[]) {
      expect(counted(TABLES.ar[key]), key).toEqual(counted(TABLES.en[key]))
      // Every count has the form that any other falls back to.
      for (const text of [TABLES.en[key], TABLES.ar[key]]) {
        for (const match of text.matchAll(/\{\w+, plural, ((?:\w+ \{[^{}]*\}\s*)+)\}/g)) expect(match[1], key).toMatch(/\bother \{/)
      }
    }
  })
})

describe('times', () => {
  it.each([
    ['2026-12-17 12:34:21.644870554 +0000 UTC', '2026-12-17T12:34:21.644Z'],
    ['2026-12-17 12:34:21', '2026-12-17T12:34:21.000Z'],
    ['2026-12-17T12:34:21Z', '2026-12-17T12:34:21.000Z'],
    ['2026-12-17T15:34:21+03:00', '2026-12-17T12:34:21.000Z'],
    ['2026-12-17 15:34:21 +0300', '2026-12-17T12:34:21.000Z'],
  ])('%s is %s', (text, iso) => {
    expect(parseTime(text)?.toISOString()).toBe(iso)
  })
  it('leaves what is not a time alone', () => {
    expect(parseTime('soon')).toBeNull()
    expect(parseTime('2026-13-45 99:99')).toBeNull()
  })
})

describe('side bar', () => {
  it('puts every screen but the home page in an area', () => {
    expect(SCREENS.filter((screen) => !screen.area).map((screen) => screen.path)).toEqual(['/'])
  })
})

describe('the push in words', () => {
  const status = {
    enabled: true, pending: 38, failing: 1, given_up: 0, oldest_pending_at: '2026-12-17T08:00:00Z', last_synced_at: null,
    failing_since: '2026-12-17T08:01:00Z', last_failure: { at: '2026-12-17T09:00:00Z', reason: 'Couldn\'t connect to server', kind: 'unreachable' as const },
  }
  it.each([
    ['en', { ...status, enabled: false, failing: 0, last_failure: null }, 'off', /^Sending to the central server is off$/],
    ['en', status, 'bad', /^Failing since .*2026.*: the central server cannot be reached/],
    ['ar', status, 'bad', /^يتعذّر الإرسال منذ .*: لا يمكن الوصول إلى الخادم المركزي/],
    ['en', { ...status, last_failure: { ...status.last_failure, kind: 'refused' as const, reason: 'Bad Request' } }, 'bad', /: the central server refused a change$/],
    ['en', { ...status, failing: 0, failing_since: null, last_failure: null }, 'on', /^Healthy$/],
  ] as const)('%s: %j', (language, given, tone, text) => {
    const state = syncState(given, language)
    expect(state.tone).toBe(tone)
    expect(state.text).toMatch(text)
  })
})
