// The dashboard in a real headless Chromium against the real server binary: sign-in and its
// refusal, both languages, a session that ends mid-work, and an item created with a barcode.
// Each flow leaves a screenshot of its last screen in --artifacts.
//   node dashboard_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { MANAGER, browserTest, signIn } from './harness.mjs'

const { args, store, flow, finish } = await browserTest(process.argv.slice(2))

const HOME_CARDS = ['#home-sales', '#home-sessions', '#home-low-stock', '#home-orders', '#home-sync']
async function homeLoaded(page, shot) {
  for (const card of HOME_CARDS) {
    await page.waitForSelector(`${card} .big, ${card} #sync-pending`)
    assert.equal(await page.locator(`${card} .error`).count(), 0, `${card} shows no failure`)
  }
  await page.screenshot({ path: join(args.artifacts, shot) })
}

try {
  await flow('sign-in-refused', async (page) => {
    await page.goto(`${store.base}/dashboard/`)
    await page.fill('#username', MANAGER)
    await page.fill('#password', 'not-' + store.password)
    await page.click('#sign-in')
    assert.equal(await page.textContent('#login-error'), 'Invalid username or password')
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null)
    assert.equal(await page.inputValue('#username'), MANAGER, 'the username stays typed')
  })

  await flow('home-en', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    assert.match(await page.textContent('#signed-in'), /Role: Store manager/)
    await homeLoaded(page, 'home-page-en.png')
    assert.equal(await page.getAttribute('html', 'dir'), 'ltr')
    // Pages the server does not have, and a deep link, load the application.
    await page.goto(`${store.base}/dashboard/no-such-screen`)
    await page.waitForSelector('#not-found')
  })

  await flow('home-ar', async (page) => {
    await signIn(page, store.base, store.password, 'ar')
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl')
    await page.waitForSelector('#home-low-stock .big')
    assert.match(await page.textContent('#home h1'), /^اليوم، \S+/)
    await homeLoaded(page, 'home-page-ar.png')
    await page.reload()
    await page.waitForSelector('#sync-pending')
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl', 'the language is remembered')
    await page.click('#sign-out')
    await page.waitForSelector('#login-form')
    assert.equal(await page.textContent('#login-form h1'), 'دخول الموظفين')
    assert.equal(await page.evaluate(() => localStorage.getItem('token')), null)
    await signIn(page, store.base, store.password, 'ar')
    await page.waitForSelector('#sync-pending')
  })

  await flow('item-with-barcode', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navItems')
    await page.click('#new-item')
    const form = page.locator('#item-form')
    await form.locator('[name=internal_code]').fill('TEA-100')
    await form.locator('[name=name_en]').fill('Tea <b>100</b> bags')
    await form.locator('[name=name_ar]').fill('شاي ١٠٠ كيس')
    await form.locator('[name=selling_price]').fill('2.75x')
    await form.locator('[name=sku]').fill('6221234567890')
    await form.locator('button[type=submit]').click()
    assert.equal(await page.textContent('[data-field=selling_price]'), 'An amount such as 12.500')

    // The session ends while the form is filled: the sign-in comes over it and the form stays.
    await page.evaluate(() => { localStorage.setItem('token', 'expired'); localStorage.setItem('refresh_token', 'expired') })
    await form.locator('[name=selling_price]').fill('2.75')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#session-expired')
    await page.fill('#password', store.password)
    await page.click('#sign-in')
    await page.waitForSelector('#session-expired', { state: 'detached' })
    assert.equal(await form.locator('[name=name_ar]').inputValue(), 'شاي ١٠٠ كيس')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#items-notice')

    await page.fill('#items input.search', 'TEA-100')
    const row = page.locator('#items tbody tr', { hasText: 'TEA-100' })
    await row.waitFor()
    assert.match(await row.textContent(), /Tea <b>100<\/b> bags/, 'markup from the server is shown as text')
    assert.match(await row.textContent(), /2\.750/)
    assert.equal(await page.locator('#items tbody b').count(), 0)

    // The same code again is refused by the server, shown in the form.
    await page.click('#new-item')
    await form.locator('[name=internal_code]').fill('TEA-100')
    await form.locator('[name=name_en]').fill('Tea again')
    await form.locator('[name=name_ar]').fill('شاي')
    await form.locator('[name=selling_price]').fill('1')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#item-form .field-error, #item-form-error')

    const token = await page.evaluate(() => localStorage.getItem('token'))
    const scan = await store.api('POST', '/api/v1/pos/scan', { sku: '6221234567890' }, token)
    assert.equal(scan.status, 200, JSON.stringify(scan.body))
  })
} finally {
  await finish()
}
