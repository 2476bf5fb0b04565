// Stock screens in a real headless Chromium against the real server binary: an item made with
// a barcode gets opening stock, is counted blind by scanning its barcode, the count is approved
// and the stock list shows the counted quantity; a purchase order received with a bonus raises
// the stock; in Arabic, a location and a staff account are made.
//   node stock_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { STORE_ID, browserTest, signIn } from './harness.mjs'

// The server's own location as a named row of the store's locations.
const { store, flow, finish } = await browserTest(process.argv.slice(2), {
  prepare: (database) => execFileSync('sqlite3', [database,
    `INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, location_type) VALUES ('loc-main', '${STORE_ID}', 'MAIN', 'Main shop', 'المحل الرئيسي', 'main_branch')`]),
})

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
    assert.equal(await page.textContent('#opening-form-notice'), 'Opening stock recorded: 1 line')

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
    assert.equal(await page.textContent('#count-status'), 'Waiting for approval')
    assert.match(await page.textContent('#review-lines'), /RICE-5.*0.*7.*7/)

    await page.click('#approve-count')
    await page.click('#confirm-yes')
    await page.waitForFunction(() => document.querySelector('#count-status')?.textContent === 'Approved')

    await page.click('#nav-navStock')
    const row = page.locator('#stock tbody tr', { hasText: 'RICE-5' }).filter({ hasText: 'Main shop' })
    await row.waitFor()
    assert.match(await row.textContent(), /Main shop\s*7/)
  })
  await flow('purchase-order-received', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const item = await store.api('POST', '/api/v1/items',
      { internal_code: 'OIL-1', name_en: 'Olive oil 1 l', name_ar: 'زيت زيتون', selling_price: '3.500' }, token)
    assert.equal(item.status, 201, JSON.stringify(item.body))

    await page.click('#nav-navVendors')
    await page.click('#new-vendor')
    await page.locator('#vendor-form [name=name]').fill('Gulf Foods')
    await page.locator('#vendor-form [name=credit_limit]').fill('lots')
    await page.locator('#vendor-form button[type=submit]').click()
    assert.equal(await page.textContent('[data-field=credit_limit]'), 'An amount such as 12.500')
    await page.locator('#vendor-form [name=credit_limit]').fill('5000')
    await page.locator('#vendor-form button[type=submit]').click()
    await page.waitForSelector('#vendors-notice')

    await page.click('#nav-navPurchaseOrders')
    await page.click('#new-po')
    const form = page.locator('#po-form')
    await form.locator('[name=vendor_id]').selectOption({ label: 'Gulf Foods' })
    await form.locator('[name=po_number]').fill('PO-0001')
    await form.locator('[name=code]').fill('OIL-1')
    await form.locator('[name=quantity_ordered]').fill('10')
    await form.locator('[name=unit_cost]').fill('1.250')
    await form.locator('[name=quantity_bonus_external]').fill('2')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#po-detail #receive-po')
    assert.equal(await page.textContent('#po-status'), 'Draft')
    assert.equal(await page.inputValue('#po-receive [name=quantity_received]'), '10')
    await page.click('#receive-po')
    await page.click('#confirm-yes')
    await page.waitForFunction(() => document.querySelector('#po-status')?.textContent === 'Received')
    assert.match(await page.textContent('#po-receive tbody'), /12\.500/)

    await page.click('#nav-navStock')
    const row = page.locator('#stock tbody tr', { hasText: 'OIL-1' }).filter({ hasText: 'Main shop' })
    await row.waitFor()
    assert.match(await row.textContent(), /Main shop\s*12/)
  })

  await flow('location-and-staff-ar', async (page) => {
    await signIn(page, store.base, store.password, 'ar')
    await page.click('#nav-navLocations')
    await page.click('#new-location')
    const location = page.locator('#location-form')
    await location.locator('[name=location_code]').fill('STORE-2')
    await location.locator('[name=name_en]').fill('Back store')
    await location.locator('[name=name_ar]').fill('المستودع الخلفي')
    await location.locator('[name=location_type]').selectOption('storage')
    await location.locator('button[type=submit]').click()
    await page.locator('#locations tbody tr', { hasText: 'المستودع الخلفي' }).waitFor()

    await page.click('#nav-navStaff')
    await page.click('#new-staff')
    const staff = page.locator('#staff-form')
    await staff.locator('[name=username]').fill('cashier.one')
    await staff.locator('[name=password]').fill('12345')
    await staff.locator('[name=role]').selectOption('cashier')
    await staff.locator('[name=location_id]').selectOption({ label: 'المستودع الخلفي' })
    await staff.locator('button[type=submit]').click()
    assert.equal(await page.textContent('[data-field=password]'), '6 أحرف على الأقل')
    await staff.locator('[name=password]').fill('123456')
    await staff.locator('button[type=submit]').click()
    await page.locator('#staff tbody tr', { hasText: 'cashier.one' }).filter({ hasText: 'المستودع الخلفي' }).waitFor()
    const signedIn = await store.api('POST', '/api/v1/auth/login', { username: 'cashier.one', password: '123456' })
    assert.equal(signedIn.status, 200)
  })
} finally {
  await finish()
}
