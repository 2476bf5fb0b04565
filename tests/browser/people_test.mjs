// Members, orders, campaigns and oversight screens in a real headless Chromium against the real
// server: a member registered and found, their self-service IBAN verified from the queue; an
// online order moved along and a return found by its sale's receipt; a draft campaign that
// cannot be sent without a WhatsApp account; the audit log and the manager's notifications; the
// manager's system page in Arabic.
//   node people_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHmac } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { MANAGER, STORE_ID, browserTest, signIn } from './harness.mjs'

// Rows that arrive from outside this server: an online order, a sale with a return, an audit
// entry and a notification for the manager.
const seed = (database) => execFileSync('sqlite3', [database, `
  INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('item-tea', 'TEA-1', 'Black tea', 'شاي أسود');
  INSERT INTO online_orders (id, supermarket_id, order_number, customer_name, customer_phone, total_amount, status)
  VALUES ('order-1', '${STORE_ID}', 'WEB-1001', 'Huda', '96550001111', '9.750', 'pending');
  INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, receipt_number, subtotal, total_amount, payment_method)
  VALUES ('sale-1', '${STORE_ID}', 'loc-main', 'cashier-1', 'R-0042', '3', '3', 'cash'),
         ('sale-2', '${STORE_ID}', 'loc-main', 'cashier-1', 'R-0043', '1', '1', 'cash');
  INSERT INTO returns (id, supermarket_id, location_id, transaction_id, item_id, sku, quantity, reason, resolution, refund_amount, return_date)
  VALUES ('ret-1', '${STORE_ID}', 'loc-main', 'sale-1', 'item-tea', '6290000000099', 1, 'torn box', 'cash_refund', '1.500', '2026-12-01T10:00:00Z'),
         ('ret-2', '${STORE_ID}', 'loc-main', 'sale-2', 'item-tea', '6290000000099', 2, 'other sale', 'cash_refund', '3.000', '2026-12-02T10:00:00Z');
  INSERT INTO audit_log (id, supermarket_id, user_id, action, table_name, record_id, details)
  VALUES ('audit-1', '${STORE_ID}', 'central-admin', 'price_change', 'supermarket_items', 'item-tea', 'price 1.250 -> 1.500');
  INSERT INTO notifications (id, supermarket_id, user_id, title, message, type)
  SELECT 'note-1', '${STORE_ID}', id, 'Low stock', 'Black tea is below its minimum', 'stock' FROM users WHERE username = '${MANAGER}';
`])

const { store, flow, finish } = await browserTest(process.argv.slice(2), { prepare: seed })

// A member's own token, as the one-time code sign-in would issue it.
function memberToken(memberId) {
  const secret = readFileSync(join(store.dir, '.env'), 'utf8').match(/^JWT_SECRET=(.*)$/m)[1]
  const now = Math.floor(Date.now() / 1000)
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url')
  const unsigned = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ user_id: memberId, supermarket_id: STORE_ID, role: 'customer', iss: 'morvane-zode', exp: now + 3600, iat: now })}`
  return `${unsigned}.${createHmac('sha256', secret).update(unsigned).digest('base64url')}`
}

try {
  await flow('member-iban-verified', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navMembers')
    await page.click('#new-member')
    const form = page.locator('#member-form')
    for (const [name, value] of Object.entries({
      box_number: '31', first_name_ar: 'مريم', second_name_ar: 'خالد', third_name_ar: 'سعد', last_name_ar: 'العنزي',
      first_name_en: 'Maryam', last_name_en: 'Alanezi', civil_id: '295031012345', phone: '96550003131',
    })) await form.locator(`[name=${name}]`).fill(value)
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#members-notice')

    await page.fill('#members-page input[type=search]', '295031')
    const row = page.locator('#members tbody tr', { hasText: 'Maryam Alanezi' })
    await row.waitFor()
    assert.equal(await page.locator('#members tbody tr').count(), 1)
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const found = await store.api('GET', '/api/v1/box-numbers?search=295031', undefined, token)
    const memberId = found.body.data[0].id

    const iban = 'KW81 CBKU 0000 0000 0000 1234 5601 01'
    const submitted = await store.api('POST', '/api/v1/customer/iban', { iban }, memberToken(memberId))
    assert.equal(submitted.status, 200, JSON.stringify(submitted.body))

    await page.click('#nav-navIbanQueue')
    const queued = page.locator(`#iban-queue tr[data-key="${memberId}"]`)
    assert.equal(await queued.locator('.iban').textContent(), iban)
    await queued.locator('button.primary').click()
    await page.click('#confirm-yes')
    await page.waitForSelector('#iban-notice')
    await queued.waitFor({ state: 'detached' })
    const member = await store.api('GET', `/api/v1/box-numbers/${memberId}`, undefined, token)
    assert.equal(member.body.iban_status, 'verified')
    assert.equal(member.body.iban, iban)
  })

  await flow('order-moved-and-return-found', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navOnlineOrders')
    const row = page.locator('#online-orders tr[data-key="order-1"]')
    for (const status of ['preparing', 'ready', 'dispatched']) {
      await row.locator('select.move-order').selectOption(status)
      await row.locator(`.status-${status}`).waitFor()
    }
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const orders = await store.api('GET', '/api/v1/online-orders?status=dispatched', undefined, token)
    assert.equal(orders.body.total, 1)
    assert.ok(orders.body.data[0].dispatched_at)

    await page.click('#nav-navReturns')
    await page.fill('#returns-search [name=receipt]', 'R-0042')
    await page.click('#returns-search button[type=submit]')
    // The screen lists every return before the search answers: wait for the searched list.
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll('#returns tbody tr')
      return rows.length === 1 && rows[0].textContent.includes('torn box')
    })
    const rows = page.locator('#returns tbody tr')
    assert.equal(await rows.count(), 1)
    assert.match(await rows.first().textContent(), /6290000000099.*Black tea.*1\.500/)
  })

  await flow('campaign-refused-without-whatsapp', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navCampaigns')
    await page.click('#new-campaign')
    const form = page.locator('#campaign-form')
    await form.locator('[name=name]').fill('Eid offers')
    await form.locator('[name=template_name]').fill('Eid Offers')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#campaign-form [data-field=template_name]')
    await form.locator('[name=template_name]').fill('eid_offers')
    await form.locator('button[type=submit]').click()
    await page.waitForSelector('#campaigns-notice')

    await page.locator('#campaigns tbody tr', { hasText: 'Eid offers' }).locator('button.link').click()
    await page.waitForSelector('#campaign-detail dl')
    assert.match(await page.textContent('#campaign-detail'), /eid_offers.*All members.*Draft/)
    await page.click('#campaign-send')
    await page.click('#confirm-yes')
    const refusal = page.locator('#campaign-detail [role=alert]')
    await refusal.waitFor()
    assert.match(await refusal.textContent(), /The WhatsApp account is not set up yet/)
    assert.equal(await page.locator('#campaign-send').count(), 1, 'still a draft, still offered')
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const listed = await store.api('GET', '/api/v1/whatsapp/campaigns', undefined, token)
    assert.equal(listed.body.data[0].status, 'draft')
  })

  await flow('audit-and-notifications', async (page) => {
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navAudit')
    const audit = page.locator('#audit-log tr[data-key="audit-1"]')
    assert.match(await audit.textContent(), /central-admin.*price_change.*supermarket_items.*item-tea.*price 1\.250 -> 1\.500/)

    await page.click('#nav-navNotifications')
    const note = page.locator('#notifications tr[data-key="note-1"]')
    assert.match(await note.textContent(), /New.*Low stock.*Black tea is below its minimum.*stock/)
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const unread = await store.api('GET', '/api/v1/notifications?unread=true', undefined, token)
    assert.equal(unread.body.data.length, 0, 'listing marked it read')
  })

  await flow('system-ar', async (page) => {
    await signIn(page, store.base, store.password, 'ar')
    await page.click('#nav-navSystem')
    await page.waitForSelector('#system-server')
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl')
    assert.equal(await page.textContent('#system h1'), 'حالة الخادم')
    const token = await page.evaluate(() => localStorage.getItem('token'))
    const status = (await store.api('GET', '/api/v1/system/status', undefined, token)).body
    assert.ok(status.database.size_bytes > 0)
    assert.match(await page.textContent('#system-db-size'), /\S/)
    assert.match(await page.textContent('#system-disk'), /متاحة من/)
    // This store runs with BACKUP_DIR empty: no daily backup, said in red.
    assert.match(await page.textContent('#system-backup'), /النسخ الاحتياطي اليومي متوقف/)
    assert.equal(await page.textContent('#system-backup-age'), 'لا توجد نسخة احتياطية بعد')
    assert.match(await page.locator('#system-backup-age').getAttribute('class'), /off/)
    await page.waitForSelector('#home-sync #sync-pending')
    assert.equal(await page.locator('#system-load tbody tr').count(), 15)
  })
} finally {
  await finish()
}
