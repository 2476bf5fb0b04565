// Every screen of the navigation, in English and in Arabic at 1366×768, in one page: none
// scrolls sideways, no two cells of a table row (or of a counting sheet's row) touch or overlap,
// the line tables' inputs stay in their columns, no text runs out of its card, and the sales
// report's chart shows its axes and one bar per row. Prints each screen's load time (to the last answer it waited for).
//   node layout_test.mjs --server BIN --seed BIN --migrations DIR --artifacts DIR
// Exits 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { MANAGER, STORE_ID, browserTest, signIn } from './harness.mjs'

const seed = (database) => execFileSync('sqlite3', [database, `
  INSERT INTO locations (id, supermarket_id, location_code, name_en, name_ar, location_type)
  VALUES ('loc-main', '${STORE_ID}', 'MAIN', 'Main shop', 'المحل الرئيسي', 'main_branch');
  INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, receipt_number, subtotal, total_amount, payment_method)
  VALUES ('sale-1', '${STORE_ID}', 'loc-main', 'cashier-1', 'R-1', '12.5', '12.5', 'cash'),
         ('sale-2', '${STORE_ID}', 'loc-main', 'cashier-1', 'R-2', '7.25', '7.25', 'card');
`])

const { args, store, flow, finish } = await browserTest(process.argv.slice(2), {
  prepare: seed, contextOptions: { viewport: { width: 1366, height: 768 } },
})

// Items with long names in both languages, their opening stock, a count being counted and one
// waiting for approval (the counting sheet and the differences table).
const token = (await store.api('POST', '/api/v1/auth/login', { username: MANAGER, password: store.password })).body.token
const year = await store.api('POST', '/api/v1/fiscal-years', { year: new Date().getUTCFullYear() }, token)
assert.equal(year.status, 201, JSON.stringify(year.body))
const items = []
for (const [code, en, ar] of [['OIL-15', 'Sunflower oil 1.5 litre bottle', 'زيت دوار الشمس ١٫٥ لتر'],
  ['RICE-5', 'Basmati rice five kilogram sack', 'أرز بسمتي كيس خمسة كيلوغرامات'], ['TEA-100', 'Black tea, one hundred bags', 'شاي أسود مئة كيس']]) {
  const item = await store.api('POST', '/api/v1/items', { internal_code: code, name_en: en, name_ar: ar, selling_price: '1.250' }, token)
  assert.equal(item.status, 201, JSON.stringify(item.body))
  items.push(item.body.id)
}
const opening = await store.api('POST', '/api/v1/opening-stock',
  { fiscal_year_id: year.body.id, lines: items.map((id) => ({ item_id: id, quantity: 24, unit_cost: '0.900' })) }, token)
assert.equal(opening.status, 201, JSON.stringify(opening.body))
for (const title of ['Shelf count', 'Year-end count']) {
  const count = await store.api('POST', '/api/v1/stock-counts',
    { title, location_id: 'loc-main', count_type: 'periodic', count_date: new Date().toISOString().slice(0, 10) }, token)
  assert.equal(count.status, 201, JSON.stringify(count.body))
  if (title !== 'Year-end count') continue
  const entries = await store.api('POST', `/api/v1/stock-counts/${count.body.id}/entries`,
    { entries: items.map((id, i) => ({ item_id: id, counted_quantity: 20 + i * 3 })) }, token)
  assert.equal(entries.status, 200, JSON.stringify(entries.body))
  const closed = await store.api('PATCH', `/api/v1/stock-counts/${count.body.id}/close`, undefined, token)
  assert.equal(closed.status, 200, JSON.stringify(closed.body))
}

// What is wrong with the page's layout as it is now: sideways scrolling, rows whose cells'
// contents overlap or run together (less than 4 px apart), controls wider than their cell, and
// text outside its card.
function layoutFaults() {
  const faults = []
  const root = document.documentElement
  if (root.scrollWidth > root.clientWidth) faults.push(`scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`)
  const contentBox = (cell) => {
    const range = document.createRange()
    range.selectNodeContents(cell)
    const box = range.getBoundingClientRect()
    return box.width > 0 && box.height > 0 ? box : null
  }
  for (const row of document.querySelectorAll('tr, .window-row, .window-head')) {
    const cells = [...row.children]
    for (const cell of cells) {
      const box = cell.getBoundingClientRect()
      for (const control of cell.querySelectorAll('input, select, button')) {
        const inner = control.getBoundingClientRect()
        if (inner.width && (inner.left < box.left - 1 || inner.right > box.right + 1)) {
          faults.push(`a control is wider than its cell in "${row.textContent.trim().slice(0, 60)}"`)
        }
      }
    }
    const boxes = cells.map(contentBox).filter(Boolean).sort((a, b) => a.left - b.left)
    for (let i = 1; i < boxes.length; i++) {
      if (boxes[i].left < boxes[i - 1].right + 4) {
        faults.push(`cells run together in "${row.textContent.trim().slice(0, 60)}"`)
        break
      }
    }
  }
  // Text that runs out of its card (under the next one) without the page scrolling; text in a
  // box that scrolls or clips on purpose is left alone.
  for (const card of document.querySelectorAll('.card')) {
    const box = card.getBoundingClientRect()
    if (!box.width) continue
    const texts = document.createTreeWalker(card, NodeFilter.SHOW_TEXT)
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      if (!node.textContent.trim()) continue
      let clips = false
      for (let element = node.parentElement; element !== card && !clips; element = element.parentElement) {
        clips = getComputedStyle(element).overflowX !== 'visible'
      }
      if (clips) continue
      const range = document.createRange()
      range.selectNodeContents(node)
      const text = range.getBoundingClientRect()
      if (text.width && (text.left < box.left - 1 || text.right > box.right + 1)) {
        faults.push(`text runs out of its card: "${node.textContent.trim().slice(0, 60)}"`)
        break
      }
    }
  }
  return faults
}

// The bars of the chart's canvas (runs of the bars' colour along its fullest line) and whether
// text is drawn left of and below them (the axes' labels); the canvas must show whole.
function chartMarks() {
  const canvas = document.querySelector('#report-chart canvas')
  const frame = document.querySelector('#report-chart').getBoundingClientRect()
  const box = canvas.getBoundingClientRect()
  const whole = box.top >= frame.top - 1 && box.bottom <= frame.bottom + 1 && box.left >= frame.left - 1 && box.right <= frame.right + 1
  const { width, height } = canvas
  const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data
  const isBar = (x, y) => {
    const at = (y * width + x) * 4
    return pixels[at + 3] > 60 && Math.abs(pixels[at] - 40) < 30 && Math.abs(pixels[at + 1] - 110) < 30 && Math.abs(pixels[at + 2] - 180) < 30
  }
  const isInk = (x, y) => {
    const at = (y * width + x) * 4
    return pixels[at + 3] > 200 && pixels[at] < 120 && pixels[at + 1] < 120 && pixels[at + 2] < 120
  }
  let bars = 0
  let barLeft = width
  let barBottom = 0
  for (let y = 0; y < height; y++) {
    let runs = 0
    for (let x = 0; x < width; x++) {
      if (!isBar(x, y)) continue
      if (x === 0 || !isBar(x - 1, y)) runs++
      barLeft = Math.min(barLeft, x)
      barBottom = Math.max(barBottom, y)
    }
    bars = Math.max(bars, runs)
  }
  let left = false
  let below = false
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!isInk(x, y)) continue
      if (x < barLeft - 4) left = true
      if (y > barBottom + 4) below = true
    }
  }
  return { whole, bars, yAxis: left, xAxis: below }
}

const loadTimes = []
// Opens a screen by its address and waits for its answers; the time runs to the last one.
async function open(page, path) {
  let last = Date.now()
  const seen = () => { last = Date.now() }
  page.on('requestfinished', seen)
  const start = Date.now()
  await page.goto(`${store.base}/dashboard${path}`, { waitUntil: 'networkidle' })
  page.off('requestfinished', seen)
  return last - start
}

// Waits until the page has no request in flight (the screen has what it asked for).
let inflight = 0
async function idle(page) {
  do await page.waitForTimeout(100)
  while (inflight > 0)
}

async function checkLayout(page, where) {
  const faults = await page.evaluate(layoutFaults)
  assert.deepEqual(faults, [], where)
}

// Screens that open more on a click: each state is checked too.
const EXTRA = {
  '/stock': [['#show-opening', '#opening-form'], ['#show-transfer', '#transfer-form']],
  '/purchase-orders': [['#new-po', '#po-form']],
  '/items': [['#new-item', '#item-form']],
  '/stock-counts': [['#counts tbody tr:has-text("Shelf count") .open-count', '#count-lines .window-row'],
    ['#counts tbody tr:has-text("Year-end count") .open-count', '#review-lines .window-row']],
}

try {
  await flow('layout', async (page) => {
    page.on('request', () => { inflight++ })
    for (const settled of ['requestfinished', 'requestfailed']) page.on(settled, () => { inflight-- })
    await signIn(page, store.base, store.password, 'en')
    for (const lang of ['en', 'ar']) {
      if (lang === 'ar') await page.click('#lang-toggle')
      const paths = await page.locator('#nav a').evaluateAll((links) => links.map((link) => new URL(link.href).pathname.replace(/^\/dashboard/, '') || '/'))
      assert.ok(paths.length >= 20, `the navigation lists the screens (${paths.length})`)
      for (const path of paths) {
        const ms = await open(page, path)
        loadTimes.push([lang, path, ms])
        assert.equal(await page.locator('#not-found, #not-allowed').count(), 0, `${path} opens`)
        await checkLayout(page, `${lang} ${path}`)
        for (const [button, shown] of EXTRA[path] ?? []) {
          if (path === '/stock-counts') await open(page, path)
          await page.click(button)
          await page.waitForSelector(shown)
          await idle(page)
          await checkLayout(page, `${lang} ${path} after ${button}`)
        }
      }
      await open(page, '/reports')
      await page.click('#report-run')
      await page.waitForSelector('#report-chart canvas')
      await idle(page)
      await checkLayout(page, `${lang} sales report`)
      assert.deepEqual(await page.evaluate(chartMarks), { whole: true, bars: 2, yAxis: true, xAxis: true })
      await page.screenshot({ path: join(args.artifacts, `layout-report-${lang}.png`) })
    }
  })
  console.log('# load times at 1366x768 (ms, to the last answer)')
  for (const [lang, path, ms] of loadTimes) console.log(`# ${lang} ${path.padEnd(22)} ${ms}`)
} finally {
  await finish()
}
