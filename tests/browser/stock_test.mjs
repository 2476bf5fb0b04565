// Stock screens in a real headless Chromium against the real server binary: an item made with
// a barcode gets opening stock, is counted blind by scanning its barcode, the count is approved
// and the stock list shows the counted quantity.
//   node stock_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { SKIP, STORE_ID, findChromium, launchBrowser, parseArgs, signIn, startStore } from './harness.mjs'

const args = parseArgs(process.argv.slice(2))
if (!findChromium()) {
  console.log('SKIPPED: no Chromium installed (scripts/install-deps.sh installs it)')
  process.exit(SKIP)
}
mkdirSync(args.artifacts, { recursive: true })

// The server's own location as a named row of the store's locations.
const store = await startStore({
  ...args,
  prepare: (database) => execFileSync('sqlite3', [database,
    `INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, location_type) VALUES ('loc-main', '${STORE_ID}', 'MAIN', 'Main shop', 'المحل الرئيسي', 'main_branch')`]),
})
const browser = await launchBrowser()
let failed = 0

async function flow(name, body) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } })
  const page = await context.newPage()
  page.setDefaultTimeout(10000)
  try {
    await body(page)
    console.log(`ok - ${name}`)
  } catch (error) {
    failed += 1
    console.log(`not ok - ${name}\n${error.stack ?? error}`)
  } finally {
    await page.screenshot({ path: join(args.artifacts, `${name}.png`), fullPage: true }).catch(() => {})
    await context.close()
  }
}

try {
  await flow('stock-count-approved', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const year = await store.api('POST', '/api/v1/fiscal-years', { year: 2026 }, token)
    assert.equal(year.status, 201, JSON.stringify(year.body))

    await page.click('#nav-navItems')
    await page.click('#new-item')
    const itemForm = page.locator('#item-form')
    await itemForm.locator('[name=internal_code]').fill('RICE-5')
    await itemForm.locator('[name=name_en]').fill('Rice 5 kg')
    await itemForm.locator('[name=name_ar]').fill('أرز ٥ كغ')
    await itemForm.locator('[name=selling_price]').fill('4.250')
    await itemForm.locator('[name=sku]').fill('6290000000051')
    await itemForm.locator('button[type=submit]').click()
    await page.waitForSelector('#items-notice')

    // Opening stock: an unknown code is refused beside its line, the barcode is found.
    await page.click('#nav-navStock')
    await page.click('#show-opening')
    const opening = page.locator('#opening-form')
    await opening.locator('[name=fiscal_year_id]').selectOption({ index: 1 })
    await opening.locator('[name=code]').fill('NO-SUCH-ITEM')
    await opening.locator('[name=quantity]').fill('12')
    await opening.locator('[name=unit_cost]').fill('3.100')
    await opening.locator('button[type=submit]').click()
    assert.equal(await page.textContent('[data-line-error="0"]'), 'No item has this code or barcode')
    await opening.locator('[name=code]').fill('6290000000051')
    await opening.locator('button[type=submit]').click()
    assert.equal(await page.textContent('#opening-form-notice'), 'Opening stock recorded: 1 lines')

    // A blind count of the main shop: the scanner finds the line, no expected quantity is shown.
    await page.click('#nav-navStockCounts')
    await page.click('#new-count')
    const countForm = page.locator('#count-form')
    await countForm.locator('[name=title]').fill('December shelf count')
    await countForm.locator('[name=location_id]').selectOption({ label: 'Main shop' })
    await countForm.locator('button[type=submit]').click()
    await page.waitForSelector('#counting')
    assert.equal(await page.locator('#count-lines .window-row').count(), 1)
    assert.doesNotMatch(await page.textContent('#counting'), /Expected/)
    await page.fill('#count-scan', '6290000000051')
    await page.press('#count-scan', 'Enter')
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Counted')
    await page.keyboard.type('7')
    await page.keyboard.press('Enter')
    await page.click('#close-count')
    await page.waitForSelector('#review')
    assert.equal(await page.textContent('#count-status'), 'pending_approval')
    assert.match(await page.textContent('#review-lines'), /RICE-5.*0.*7.*7/)

    await page.click('#approve-count')
    await page.click('#confirm-yes')
    await page.waitForFunction(() => document.querySelector('#count-status')?.textContent === 'approved')

    await page.click('#nav-navStock')
    const row = page.locator('#stock tbody tr', { hasText: 'RICE-5' })
    await row.waitFor()
    assert.match(await row.textContent(), /Main shop\s*7/)
  })
} finally {
  await browser.close()
  if (failed) console.log(store.log().split('\n').slice(-30).join('\n'))
  await store.stop()
}
console.log(failed ? `${failed} failed` : 'all passed')
process.exit(failed ? 1 : 0)
