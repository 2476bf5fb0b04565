// Entering a new store's data in a real headless Chromium against the real server binary:
// items whose barcode is already taken, a blind count by scanner past the till's rate limit
// with its refusal in Arabic, expenses chosen from the society's categories once they are
// loaded, opening stock and a distribution that say what they do, and shelf labels with a
// barcode and the price in KWD for the items whose price changed.
//   node data_entry_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { MANAGER, STORE_ID, browserTest, signIn } from './harness.mjs'

const SCANNED = 36
// Lines scanned three times over: more scans than the till's look-up allows in a burst.
const SCANNED_LINES = 11
// Shelf items, each with a barcode and stock at the main shop, and an item last changed long ago.
const seed = (database) => {
  const rows = Array.from({ length: SCANNED }, (_, i) => {
    const n = String(i).padStart(2, '0')
    return `('item-${n}', 'OIL-${n}', 'Oil ${n}', 'زيت ${n}')`
  })
  execFileSync('sqlite3', [database, `
    INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, location_type) VALUES ('loc-main', '${STORE_ID}', 'MAIN', 'Main shop', 'المحل الرئيسي', 'main_branch');
    INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ${rows.join(', ')};
    INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price) SELECT 'si-' || id, '${STORE_ID}', id, '1.000' FROM items;
    INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary) SELECT 'sku-' || id, '${STORE_ID}', id, '62900000' || substr(id, 6), 1 FROM items;
    INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand) SELECT 'inv-' || id, '${STORE_ID}', 'loc-main', id, 5 FROM items;
    INSERT INTO items (id, internal_code, name_en, name_ar, created_at, updated_at) VALUES
      ('item-old', 'SUGAR-1', 'Sugar 1 kg', 'سكر ١ كغ', '2020-01-01 08:00:00', '2020-01-01 08:00:00'),
      ('item-gone', 'SALT-1', 'Salt', 'ملح', '2020-01-01 08:00:00', '2020-01-01 08:00:00');
    INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price, updated_at) VALUES
      ('si-old', '${STORE_ID}', 'item-old', '0.750', '2020-01-01 08:00:00'),
      ('si-gone', '${STORE_ID}', 'item-gone', '0.100', '2020-01-01 08:00:00');
    INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary) VALUES ('sku-old', '${STORE_ID}', 'item-old', '5901234123457', 1);
  `])
}

const { store, args, flow, finish } = await browserTest(process.argv.slice(2), { prepare: seed })
const login = await store.api('POST', '/api/v1/auth/login', { username: MANAGER, password: store.password })
const token = login.body.token
const open = (page, path) => page.goto(`${store.base}/dashboard${path}`)

try {
  await flow('opening-stock-and-distribution-say-what-they-do', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await open(page, '/stock')
    await page.click('#show-opening')
    assert.match(await page.textContent('#opening-explains'), /does not change the quantity on the shelf/)
    assert.match(await page.textContent('#opening-no-year'), new RegExp(`no fiscal year yet \\(for example ${new Date().getFullYear()}\\)`))
    await page.click('#opening-to-count')
    await page.waitForSelector('#counts-page')
    await page.goBack()
    await page.click('#show-opening')
    await page.click('#opening-create-year')
    await page.waitForSelector('#fiscal-years-page, h1:has-text("Fiscal years")')

    await open(page, '/distributions')
    await page.click('#new-distribution')
    assert.match(await page.textContent('#reserve-share'), /20% of the net profit/)
    assert.match(await page.textContent('#reserve_settings-missing'), /statutory reserve settings.*come from the society/s)
    assert.equal(await page.locator('#distribution-form [name=statutory_reserve_percent]').count(), 0)
    assert.equal(await page.locator('#distribution-form select[name=fiscal_year_id]').count(), 1)
  })

  await flow('item-barcode-taken-and-code-refused-ar', async (page) => {
    const made = await store.api('POST', '/api/v1/items', { internal_code: 'TEA-1', name_en: 'Tea', name_ar: 'شاي', selling_price: '1.250', sku: '6281000000014' }, token)
    assert.equal(made.status, 201, JSON.stringify(made.body))
    await signIn(page, store.base, store.password, 'ar')
    await open(page, '/items')
    await page.click('#new-item')
    const form = page.locator('#item-form')
    await form.locator('[name=internal_code]').fill('TEA-2')
    await form.locator('[name=name_en]').fill('Green tea')
    await form.locator('[name=name_ar]').fill('شاي أخضر')
    await form.locator('[name=selling_price]').fill('1.500')
    await form.locator('[name=sku]').fill('6281000000014')
    await form.locator('button[type=submit]').click()
    const taken = await page.textContent('#item-form [data-field=sku]')
    assert.match(taken, /6281000000014.*TEA-1 شاي/)
    const none = await store.api('GET', '/api/v1/items?sku=6281000000014', undefined, token)
    assert.equal(none.body.total, 1, 'the taken barcode was not given to a second item')

    // A taken internal code: the refusal in Arabic, not the server's English.
    await form.locator('[name=sku]').fill('')
    await form.locator('[name=internal_code]').fill('TEA-1')
    await form.locator('button[type=submit]').click()
    const refused = await page.textContent('#item-form .field-error, #item-form-error')
    assert.match(refused, /هذا الرمز مستخدم في سجل آخر/)
    assert.doesNotMatch(refused, /already exists/)

    // The list shows and finds barcodes; the edit form shows them and makes the item inactive.
    await page.fill('#items input.search', '628100000')
    await page.waitForFunction(() => document.querySelectorAll('#items tbody tr').length === 1)
    const row = page.locator('#items tbody tr', { hasText: 'TEA-1' })
    assert.match(await row.textContent(), /6281000000014/)
    await row.locator('button.link').click()
    assert.match(await page.textContent('#item-barcodes'), /6281000000014/)
    await page.locator('#item-edit-form [name=is_active]').selectOption('0')
    await page.locator('#item-edit-form button[type=submit]').click()
    await page.waitForSelector('#items-notice')
    const listed = await store.api('GET', '/api/v1/items?sku=6281000000014', undefined, token)
    assert.equal(listed.body.data[0].is_active, 0)
    assert.equal(listed.body.data[0].selling_price, '1.250', 'an unchanged field keeps its value')
  })

  await flow('count-by-scanner-past-the-till-limit-ar', async (page) => {
    const count = await store.api('POST', '/api/v1/stock-counts', { title: 'جرد الزيوت', location_id: 'loc-main', count_type: 'surprise', count_date: '2026-12-17' }, token)
    assert.equal(count.status, 201, JSON.stringify(count.body))
    await signIn(page, store.base, store.password, 'ar')
    await open(page, '/stock-counts')
    await page.locator('#counts tbody tr', { hasText: 'جرد الزيوت' }).locator('button.open-count').click()
    await page.waitForSelector('#counting')
    // Every scan finds its line from the count itself: none goes to the till's look-up, so more
    // scans than the till's limit allows (27) all land on their lines.
    const lookups = []
    page.on('request', (request) => { if (request.url().includes('/pos/scan')) lookups.push(request.url()) })
    for (let round = 0; round < 3; round += 1) {
      for (let i = SCANNED_LINES; i >= 1; i -= 1) {
        const n = String(i).padStart(2, '0')
        await page.fill('#count-scan', `62900000${n}`)
        await page.press('#count-scan', 'Enter')
        await page.waitForFunction((item) => document.activeElement?.getAttribute('data-item') === item, `item-${n}`)
        await page.keyboard.type('4')
      }
    }
    assert.deepEqual(lookups, [])
    assert.equal(await page.locator('#scan-note').count(), 0)
    await page.fill('#count-scan', '0000')
    await page.press('#count-scan', 'Enter')
    assert.match(await page.textContent('#scan-note'), /لا يوجد سطر في هذا الجرد يحمل الرمز/)

    // The other lines are left uncounted: the refusal is told in Arabic.
    await page.locator('#close-count').dispatchEvent('click')
    await page.waitForSelector('#counting-error')
    const refused = await page.textContent('#counting-error')
    assert.match(refused, new RegExp(`أسطر لم تُعدّ بعد: ${SCANNED + 1 - SCANNED_LINES}\\.`))
    assert.doesNotMatch(refused, /counted yet/)
    const saved = await store.api('GET', `/api/v1/stock-counts/${count.body.id}`, undefined, token)
    assert.equal(saved.body.lines.filter((line) => line.counted_quantity === 4).length, SCANNED_LINES)
  })

  await flow('expense-from-the-societys-categories', async (page) => {
    const year = await store.api('POST', '/api/v1/fiscal-years', { year: new Date().getUTCFullYear() }, token)
    assert.equal(year.status, 201, JSON.stringify(year.body))
    await signIn(page, store.base, store.password, 'en')
    await open(page, '/expenses')
    await page.click('#new-expense')
    assert.match(await page.textContent('#categories-missing'), /expense categories.*come from the society/s)
    assert.match(await page.textContent('#categories-missing'), /store-server load-reference/)

    const file = join(store.dir, 'society.json')
    writeFileSync(file, JSON.stringify({ expense_categories: [{ id: 'cat-power', name_en: 'Electricity', name_ar: 'كهرباء' }] }))
    execFileSync(resolve(args.server), ['load-reference', file], { cwd: store.dir, timeout: 60000 })

    await page.reload()
    await page.click('#new-expense')
    const form = page.locator('#expense-form')
    assert.equal(await page.locator('#categories-missing').count(), 0)
    await form.locator('[name=category_id]').selectOption({ label: 'Electricity' })
    assert.equal(await form.locator('[name=fiscal_year_id]').inputValue(), year.body.id)
    await form.locator('[name=amount]').fill('41.500')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#expenses-notice')
    const row = page.locator('#expenses tbody tr', { hasText: 'Electricity' })
    await row.waitFor()
    assert.match(await row.textContent(), /41\.500/)
  })

  await flow('labels-for-changed-prices-with-barcodes', async (page) => {
    for (const [id, body] of [['item-old', { selling_price: '0.800' }], ['item-gone', { selling_price: '0.150', is_active: false }]]) {
      const changed = await store.api('PUT', `/api/v1/items/${id}`, body, token)
      assert.equal(changed.status, 200, JSON.stringify(changed.body))
    }
    await signIn(page, store.base, store.password, 'en')
    await open(page, '/items/labels')
    await page.fill('#labels-page input[type=date]', new Date().toISOString().slice(0, 10))
    await page.click('#labels-page button:not(#labels-chosen)')
    await page.waitForSelector('#labels')
    const label = page.locator('#labels .label', { hasText: 'Sugar 1 kg' })
    assert.match(await label.locator('.label-price').textContent(), /KWD\s*0\.800/)
    assert.equal(await label.locator('svg.barcode').getAttribute('data-kind'), 'ean13')
    assert.equal(await label.locator('svg.barcode').getAttribute('aria-label'), '5901234123457')
    assert.equal((await label.locator('svg.barcode').getAttribute('data-modules')).length, 95)
    assert.equal(await page.locator('#labels .label', { hasText: 'Salt' }).count(), 0, 'inactive items get no label')
    const oil = page.locator('#labels .label', { hasText: 'Oil 00' })
    assert.equal(await oil.locator('svg.barcode').getAttribute('data-kind'), 'code128')
  })
} finally {
  await finish()
}
