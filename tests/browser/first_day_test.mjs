// A manager's first day on a new store, in a real headless Chromium against the real server:
// the home page (its first-day list ticked as steps are done, cards that lead to their screens,
// today's date, the push said to be off, quick reloads that never run out), codes and counts in
// words in Arabic, and a screen the role may not open.
//   node first_day_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { MANAGER, browserTest, signIn } from './harness.mjs'

const { args, store, flow, finish } = await browserTest(process.argv.slice(2))
const token = (await store.api('POST', '/api/v1/auth/login', { username: MANAGER, password: store.password })).body.token

const STEPS = ['fiscal_year', 'items', 'stock_count', 'staff', 'whatsapp']
const ticked = (page) => page.locator('#first-day li').evaluateAll((items) =>
  items.map((item) => `${item.id.replace('first-day-', '')}:${item.classList.contains('done') ? 'done' : 'open'}`))

try {
  await flow('first-day-home-en', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await page.waitForSelector('#first-day')
    assert.deepEqual(await ticked(page), STEPS.map((step) => `${step}:open`))
    assert.match(await page.textContent('#home-title'), /^Today, \d{1,2} [A-Z][a-z]{2} \d{4}$/)
    assert.equal(await page.title(), 'Home · Store back office')
    // With no central server address the push is said to be off, not healthy.
    assert.equal(await page.textContent('#sync-state'), 'Sending to the central server is off')

    // Quick reloads keep every card (the home's figures spend no rate limit).
    for (let reload = 0; reload < 6; reload++) {
      await page.reload()
      await page.waitForSelector('#home-sales .big')
      assert.equal(await page.locator('#home .error').count(), 0, `reload ${reload + 1} shows no failure`)
    }

    // Two steps done: they are ticked, the others stay open and lead to their screens.
    const year = await store.api('POST', '/api/v1/fiscal-years', { year: new Date().getUTCFullYear() }, token)
    assert.equal(year.status, 201, JSON.stringify(year.body))
    const cashier = await store.api('POST', '/api/v1/staff', { username: 'cashier.one', password: 'till-pass-1', role: 'cashier' }, token)
    assert.equal(cashier.status, 201, JSON.stringify(cashier.body))
    await page.reload()
    await page.waitForSelector('#first-day-staff.done')
    assert.deepEqual(await ticked(page), ['fiscal_year:done', 'items:open', 'stock_count:open', 'staff:done', 'whatsapp:open'])
    await page.click('#first-day-items a')
    await page.waitForSelector('#items')
    assert.equal(new URL(page.url()).pathname, '/dashboard/items')

    for (const [card, path, shown] of [['#home-low-stock', '/stock', '#stock'], ['#home-orders', '/online-orders', '#online-orders'], ['#home-sales', '/reports', '#reports-page']]) {
      await page.click('#nav-navHome')
      await page.click(`${card} h2 a`)
      await page.waitForSelector(shown)
      assert.equal(new URL(page.url()).pathname, `/dashboard${path}`, card)
    }
  })

  await flow('words-ar', async (page) => {
    await signIn(page, store.base, store.password, 'ar')
    await page.waitForSelector('#home-sales .big')
    await page.screenshot({ path: join(args.artifacts, 'first-day-home-ar.png') })
    assert.equal(await page.textContent('#sync-state'), 'الإرسال إلى الخادم المركزي متوقف')
    assert.match(await page.textContent('#signed-in'), /الدور: مدير المتجر/)
    assert.equal(await page.title(), 'الرئيسية · إدارة المتجر')
    // The side bar keeps the areas in order, on the right of an Arabic page.
    const areas = await page.locator('#nav .area h2').allTextContents()
    assert.deepEqual(areas, ['الصندوق والمبيعات', 'الأصناف والمخزون', 'المشتريات', 'الأعضاء', 'حسابات الجمعية', 'التقارير والرقابة', 'النظام'])
    const nav = await page.locator('#nav').boundingBox()
    const main = await page.locator('main').boundingBox()
    assert.ok(nav.x > main.x, 'the side bar is on the right')

    await page.click('#nav-navStaff')
    const rows = page.locator('#staff tbody tr')
    await rows.nth(1).waitFor()
    const text = await page.textContent('#staff')
    assert.doesNotMatch(text, /supermarket_manager|cashier(?!\.one)/, "roles in words")
    assert.match(text, /مدير المتجر/)
    assert.match(text, /أمين صندوق/)
    assert.match(await page.textContent('#staff .page-of'), /صفان$/, 'two rows in the dual form')
    assert.equal(await page.title(), 'الموظفون · إدارة المتجر')
  })

  await flow('not-allowed', async (page) => {
    await page.goto(`${store.base}/dashboard/`)
    await page.fill('#username', 'cashier.one')
    await page.fill('#password', 'till-pass-1')
    await page.click('#sign-in')
    await page.waitForSelector('#signed-in')
    assert.equal(await page.locator('#first-day, #home-sales, #home-sync').count(), 0, 'a cashier sees no sales, set-up or push')
    const links = await page.locator('#nav a').evaluateAll((all) => all.map((link) => link.id))
    assert.ok(!links.includes('nav-navReports'))
    for (const [lang, text] of [['en', 'This screen is not allowed for your role.'], ['ar', 'هذه الشاشة غير مسموح بها لدورك.']]) {
      if ((await page.getAttribute('html', 'lang')) !== lang) await page.click('#lang-toggle')
      await page.goto(`${store.base}/dashboard/reports`)
      assert.equal(await page.textContent('#not-allowed'), text)
      assert.equal(await page.locator('#not-found').count(), 0)
    }
    await page.goto(`${store.base}/dashboard/no-such-screen`)
    await page.waitForSelector('#not-found')
  })
} finally {
  await finish()
}
