// The dashboard's weight and speed: the compressed size of the built script and style sheet,
// the time from navigation to a usable item list (rows shown, search ready) on a catalogue
// of 50,000 items, and the entry of a blind count of all of them, in headless Chromium against
// the real server.
//   node bench/dashboard_bench.mjs --server BIN --seed BIN [--migrations DIR] [--items N] [--runs N]
// Targets: under 200 KB of compressed script, a usable list in under one second.
import { execFileSync } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { ROOT, STORE_ID, findChromium, launchBrowser, parseArgs, startStore } from '../tests/browser/harness.mjs'

const args = parseArgs(process.argv.slice(2))
args.migrations ??= join(ROOT, 'migrations')
const items = Number(args.items ?? 50000)
const runs = Number(args.runs ?? 7)

const assets = join(ROOT, 'dashboard/assets')
for (const kind of ['js', 'css']) {
  const files = readdirSync(assets).filter((name) => name.endsWith(`.${kind}`))
  const raw = files.reduce((sum, name) => sum + readFileSync(join(assets, name)).length, 0)
  const gz = files.reduce((sum, name) => sum + gzipSync(readFileSync(join(assets, name)), { level: 9 }).length, 0)
  console.log(`${kind}: ${files.length} file(s), ${(raw / 1024).toFixed(1)} KB, gzip ${(gz / 1024).toFixed(1)} KB`)
}
if (!findChromium()) {
  console.log('no Chromium installed: list timing skipped')
  process.exit(0)
}

const seedItems = (database) => execFileSync('sqlite3', [database], {
  input: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${items})
    INSERT INTO items (id, internal_code, name_en, name_ar, category)
      SELECT printf('item-%06d', i), printf('C%06d', i), printf('Item %06d', i), printf('صنف %06d', i), 'cat-' || (i % 40) FROM n;
    INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price, barcode)
      SELECT 'si-' || id, '${STORE_ID}', id, printf('%d.%03d', abs(random()) % 100, abs(random()) % 1000), 'B' || internal_code FROM items;`,
})

const store = await startStore({ ...args, prepare: seedItems })
const browser = await launchBrowser()
try {
  const login = await store.api('POST', '/api/v1/auth/login', { username: 'manager.browser', password: store.password })
  const session = login.body
  const apiTimes = []
  for (let run = 0; run < runs; run += 1) {
    const started = performance.now()
    await store.api('GET', '/api/v1/items?page=1&limit=50', undefined, session.token)
    apiTimes.push(performance.now() - started)
  }
  apiTimes.sort((a, b) => a - b)
  console.log(`GET /api/v1/items first page alone: p50 ${apiTimes[Math.floor(runs / 2)].toFixed(0)} ms`)
  const times = []
  const driverTimes = []
  for (let run = 0; run < runs; run += 1) {
    const context = await browser.newContext()
    await context.addInitScript((s) => {
      localStorage.setItem('token', s.token)
      localStorage.setItem('refresh_token', s.refresh_token)
      localStorage.setItem('user', JSON.stringify(s.user))
    }, session)
    // The page notes when the list became usable, on the clock that starts with the navigation;
    // the driver's own round trips to see it are not part of what a user waits for.
    await context.addInitScript(() => {
      const usable = () => document.querySelector('#items tbody tr') && document.querySelector('#items input.search:enabled')
      new MutationObserver((_, observer) => {
        if (!usable()) return
        window.__usableAt = performance.now()
        observer.disconnect()
      }).observe(document, { childList: true, subtree: true, attributes: true })
    })
    const page = await context.newPage()
    const started = performance.now()
    await page.goto(`${store.base}/dashboard/items`, { waitUntil: 'commit' })
    await page.waitForFunction(() => window.__usableAt !== undefined, undefined, { polling: 50 })
    driverTimes.push(performance.now() - started)
    times.push(await page.evaluate(() => window.__usableAt))
    const total = await page.textContent('#items .page-of')
    if (run === 0) console.log(`list shows: ${total}`)
    await context.close()
  }
  const summary = (values) => {
    values.sort((a, b) => a - b)
    return `p50 ${values[Math.floor(values.length / 2)].toFixed(0)} ms, max ${values[values.length - 1].toFixed(0)} ms, min ${values[0].toFixed(0)} ms`
  }
  console.log(`navigation to a usable list of ${items} items, ${runs} runs, each in a fresh browser context: ${summary(times)}`)
  console.log(`the same seen from the test driver (adds its round trips to the browser): ${summary(driverTimes)}`)

  // A blind count of 50,000 lines: the time to open its sheet, and to enter quantities with
  // Enter moving to the next line (driver round trips included).
  execFileSync('sqlite3', [store.database], {
    input: `PRAGMA busy_timeout = 10000;
      INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, last_updated_at)
        SELECT 'inv-' || id, '${STORE_ID}', 'loc-main', id, 5, datetime('now') FROM items;`,
  })
  let started = performance.now()
  const count = await store.api('POST', '/api/v1/stock-counts',
    { title: 'Bench count', location_id: 'loc-main', count_type: 'annual', count_date: '2026-12-31' }, session.token)
  const createMs = performance.now() - started
  started = performance.now()
  const sheet = await store.api('GET', `/api/v1/stock-counts/${count.body.id}`, undefined, session.token)
  const apiMs = performance.now() - started
  const context = await browser.newContext()
  await context.addInitScript((s) => {
    localStorage.setItem('token', s.token)
    localStorage.setItem('refresh_token', s.refresh_token)
    localStorage.setItem('user', JSON.stringify(s.user))
  }, session)
  const page = await context.newPage()
  await page.goto(`${store.base}/dashboard/stock-counts`)
  await page.waitForSelector('#counts .open-count')
  started = performance.now()
  await page.click('#counts .open-count')
  await page.waitForSelector('#count-lines input[data-index="0"]', { timeout: 60000 })
  const openMs = performance.now() - started
  await page.focus('#count-lines input[data-index="0"]')
  const entries = 30
  started = performance.now()
  for (let line = 0; line < entries; line += 1) {
    await page.keyboard.type('3')
    await page.keyboard.press('Enter')
    await page.waitForFunction((next) => document.activeElement?.getAttribute('data-index') === String(next), line + 1)
  }
  const perEntry = (performance.now() - started) / entries
  const rendered = await page.locator('#count-lines .window-row').count()
  console.log(`count of ${count.body.lines} lines: created in ${createMs.toFixed(0)} ms; GET with its lines alone ` +
    `${apiMs.toFixed(0)} ms (${(JSON.stringify(sheet.body).length / 1e6).toFixed(1)} MB)`)
  console.log(`count of ${count.body.lines} lines: sheet open in ${openMs.toFixed(0)} ms, ${rendered} rows in the page; ` +
    `${perEntry.toFixed(0)} ms per entry (type, Enter, next line focused)`)
  await context.close()
} finally {
  await browser.close()
  await store.stop()
}
