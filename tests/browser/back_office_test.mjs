// The society's books and the reports in a real headless Chromium against the real server:
// an expense approved after a confirmation, a surplus distribution previewed, and a sales
// report with its chart and its CSV download, in Arabic. A screenshot of each flow's last
// screen lands in --artifacts.
//   node back_office_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { MANAGER, STORE_ID, browserTest, signIn } from './harness.mjs'

// The store's reserve settings and an expense category (the API has no route for either), and
// two sales of today.
const seed = (database) => execFileSync('sqlite3', [database, `
  INSERT INTO supermarket_settings (supermarket_id, statutory_reserve_ceiling_kwd) VALUES ('${STORE_ID}', 100000);
  INSERT INTO expense_categories (id, name_en, name_ar) VALUES ('cat-power', 'Electricity', 'كهرباء');
  INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, receipt_number, subtotal, total_amount, payment_method)
  VALUES ('sale-1', '${STORE_ID}', 'loc-main', 'cashier-1', 'R-1', '12.5', '12.5', 'cash'),
         ('sale-2', '${STORE_ID}', 'loc-main', 'cashier-1', 'R-2', '7.25', '7.25', 'card');
`])

const { store, flow, finish } = await browserTest(process.argv.slice(2), { prepare: seed, contextOptions: { acceptDownloads: true } })

const login = await store.api('POST', '/api/v1/auth/login', { username: MANAGER, password: store.password })
const token = login.body.token
const year = new Date().getUTCFullYear()
const fiscalYear = await store.api('POST', '/api/v1/fiscal-years', { year }, token)
assert.equal(fiscalYear.status, 201, JSON.stringify(fiscalYear.body))
await store.api('PATCH', `/api/v1/fiscal-years/${fiscalYear.body.id}/set-current`, undefined, token)

try {
  await flow('sales-report-ar', async (page) => {
    await signIn(page, store.base, store.password, 'ar')
    await page.click('#nav-navReports')
    // The home page has just spent part of the reports' burst; a refusal says to wait.
    await page.click('#report-run')
    await page.waitForSelector('#report-chart canvas, #report-error')
    if (await page.locator('#report-error').count()) {
      assert.match(await page.textContent('#report-error'), /انتظر/)
      await page.waitForTimeout(6500)
      await page.click('#report-run')
      await page.waitForSelector('#report-chart canvas')
    }
    assert.match(await page.textContent('#report-facts'), /19\.750/)
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#report-csv')])
    const csv = readFileSync(await download.path(), 'utf8').replace(/^\ufeff/, '')
    assert.match(csv, /^payment_method,count,total\r?\n/)
    assert.match(csv, /cash,1,12\.500\r?\n/, 'amounts keep their three decimals')
    assert.match(csv, /card,1,7\.250\r?\n/)
    await page.click('#report-print')
    await page.waitForSelector('#print-view #report-table')
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl')
  })

  await flow('approve-expense', async (page) => {
    const expense = await store.api('POST', '/api/v1/expenses', {
      category_id: 'cat-power', amount: '41.5', expense_date: new Date().toISOString().slice(0, 10),
      payment_method: 'cash', fiscal_year_id: fiscalYear.body.id, description: 'Power <i>bill</i>',
    }, token)
    assert.equal(expense.status, 201, JSON.stringify(expense.body))
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navExpenses')
    const row = page.locator(`#expenses tr[data-key="${expense.body.id}"]`)
    assert.match(await row.textContent(), /Power <i>bill<\/i>.*41\.500/)
    await row.locator('button.approve').click()
    await page.click('#confirm-yes')
    await page.waitForSelector('#expenses-notice')
    await row.locator('.expense-status', { hasText: 'Approved' }).waitFor()
    const listed = await store.api('GET', '/api/v1/expenses?status=approved', undefined, token)
    assert.deepEqual(listed.body.data.map((e) => e.id), [expense.body.id])
  })

  await flow('preview-distribution', async (page) => {
    const member = await store.api('POST', '/api/v1/box-numbers', {
      box_number: 7, civil_id: '290010112345', phone: '96550000007', first_name_ar: 'سالم', second_name_ar: 'أحمد',
      third_name_ar: 'علي', last_name_ar: 'الصباح', initial_contribution: '1000',
    }, token)
    assert.equal(member.status, 201, JSON.stringify(member.body))
    const draft = await store.api('POST', '/api/v1/distributions', {
      fiscal_year_id: fiscalYear.body.id, year, net_profit: '5000', statutory_reserve_percent: '10', social_fund_percent: '5',
      board_bonus_percent: '5', share_interest_percent: '30', dividend_pool_percent: '50',
    }, token)
    assert.equal(draft.status, 201, JSON.stringify(draft.body))
    await signIn(page, store.base, store.password, 'en')
    await page.click('#nav-navDistributions')
    await page.locator(`#distributions tr[data-key="${draft.body.id}"] button.preview`).click()
    await page.waitForSelector('#preview-summary')
    assert.equal(await page.textContent('#preview-members'), '1')
    assert.match(await page.textContent('#preview-lines'), /سالم/)
    assert.match(await page.textContent('#preview-summary'), /5000\.000/)
    const still = await store.api('GET', '/api/v1/distributions', undefined, token)
    assert.equal(still.body.data[0].status, 'draft', 'a preview writes nothing')
  })
} finally {
  await finish()
}
