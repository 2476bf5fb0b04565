import { describe, expect, it } from 'vitest'
import { setLang } from './i18n'
import { isolate, refusalText } from './refusals'

// The language switch sets the page's lang and dir; the tests run without a page.
Object.assign(globalThis, { document: { documentElement: {} } })

describe('refusals', () => {
  it.each([
    ['en', 'INCOMPLETE_COUNT', '3 lines have not been counted yet', 'Lines not counted yet: 3. Count every line before closing the count.'],
    ['ar', 'INCOMPLETE_COUNT', '3 lines have not been counted yet', 'أسطر لم تُعدّ بعد: 3. اعدد كل الأسطر قبل إغلاق الجرد.'],
    ['ar', 'DUPLICATE_CODE', 'Item code already exists', 'هذا الرمز مستخدم في سجل آخر.'],
    ['ar', 'SOMETHING_NEW', 'Item is on hold', `رفض الخادم: ${isolate('Item is on hold')}`],
    ['en', undefined, 'زيت غير متوفر', `The server refused: \u2068زيت غير متوفر\u2069`],
  ])('%s %s', (language, code, error, shown) => {
    setLang(language as 'en' | 'ar')
    expect(refusalText(code, error, 409)).toBe(shown)
  })
  it('names the status when the server sent no reason', () => {
    setLang('en')
    expect(refusalText(undefined, undefined, 422)).toBe('The server refused (HTTP 422)')
  })
})
