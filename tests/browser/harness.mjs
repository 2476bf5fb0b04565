// Runs the real store-server in a scratch folder with its own database and a manager account,
// and a headless Chromium driven by playwright-core (the system's Chromium; nothing is
// downloaded). Used by the browser tests and the dashboard benchmark.
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

export const SKIP = 77
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const STORE_ID = 'sm-browser'
export const MANAGER = 'manager.browser'

export function findChromium() {
  return ['/usr/bin/chromium', '/usr/bin/chromium-browser', '/usr/bin/google-chrome'].find((path) => existsSync(path)) ?? null
}

export async function loadPlaywright() {
  return import(pathToFileURL(join(ROOT, 'web/node_modules/playwright-core/index.mjs')).href)
}

function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer()
    probe.once('error', fail)
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address()
      probe.close(() => done(port))
    })
  })
}

// Options: server (binary), seed (seed_user helper), migrations (folder), and prepare, run on
// the database file before the server starts.
export async function startStore({ server, seed, migrations, prepare }) {
  const dir = mkdtempSync(join(tmpdir(), 'store-browser-'))
  const database = join(dir, 'data', 'store.db')
  mkdirSync(join(dir, 'data'))
  symlinkSync(resolve(migrations), join(dir, 'migrations'))
  const port = await freePort()
  writeFileSync(join(dir, '.env'), [
    `SERVER_PORT=${port}`, `DB_PATH=${database}`, `JWT_SECRET=${randomBytes(32).toString('hex')}`,
    `SUPERMARKET_ID=${STORE_ID}`, 'LOCATION_ID=loc-main', 'SERVER_TYPE=branch', 'CENTRAL_URL=', 'BACKUP_DIR=', '',
  ].join('\n'))
  const password = randomBytes(12).toString('base64url')
  execFileSync(resolve(seed), [database, join(dir, 'migrations'), STORE_ID, MANAGER, 'supermarket_manager'],
    { input: password + '\n', cwd: dir, timeout: 60000 })
  if (prepare) prepare(database)
  const env = { ...process.env }
  for (const key of ['SERVER_PORT', 'DB_PATH', 'JWT_SECRET', 'SUPERMARKET_ID', 'LOCATION_ID', 'SERVER_TYPE', 'CENTRAL_URL', 'BACKUP_DIR']) delete env[key]
  const log = join(dir, 'server.log')
  // STORE_TEST_PROGRAM names another program to run (the Windows one, which
  // STORE_TEST_EMULATOR, the Wine wrapper, runs).
  const program = resolve(process.env.STORE_TEST_PROGRAM || server)
  const emulator = process.env.STORE_TEST_EMULATOR
  const child = emulator
    ? spawn(emulator, [program], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(program, [], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] })
  const chunks = []
  child.stdout.on('data', (chunk) => chunks.push(chunk))
  child.stderr.on('data', (chunk) => chunks.push(chunk))
  const base = `http://127.0.0.1:${port}`
  const deadline = Date.now() + 60000
  for (;;) {
    if (child.exitCode !== null) throw new Error(`store-server exited with ${child.exitCode}\n${Buffer.concat(chunks)}`)
    try {
      if ((await fetch(`${base}/health`)).ok) break
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error('store-server did not answer /health')
    await new Promise((done) => setTimeout(done, 100))
  }
  return {
    base, dir, database, password,
    log: () => Buffer.concat(chunks).toString(),
    async api(method, path, body, token) {
      const reply = await fetch(base + path, {
        method, body: body === undefined ? undefined : JSON.stringify(body),
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      })
      return { status: reply.status, body: await reply.json().catch(() => null) }
    },
    async stop() {
      child.kill('SIGTERM')
      await new Promise((done) => { if (child.exitCode !== null) done(); else child.once('exit', done) })
      rmSync(dir, { recursive: true, force: true })
    },
    readLog: () => (existsSync(log) ? readFileSync(log, 'utf8') : ''),
  }
}

export async function launchBrowser() {
  const { chromium } = await loadPlaywright()
  return chromium.launch({ executablePath: findChromium(), args: ['--no-sandbox', '--disable-dev-shm-usage'] })
}

export function parseArgs(argv) {
  const args = {}
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1]
  return args
}

// Signs in through the form; `lang` picks the language first.
export async function signIn(page, base, password, lang = 'en') {
  await page.goto(`${base}/dashboard/`)
  await page.waitForSelector('#login-form')
  if ((await page.getAttribute('html', 'lang')) !== lang) await page.click('#lang-toggle')
  await page.fill('#username', MANAGER)
  await page.fill('#password', password)
  await page.click('#sign-in')
  await page.waitForSelector('#signed-in')
}

// One browser test file: exits 77 when no Chromium is installed, else starts the store (with
// `prepare` run on its database first) and the browser. `flow` runs each flow in a fresh
// browser context, prints its ok/not ok line and keeps a screenshot of its last screen in
// --artifacts; `finish` stops both and ends the process with the result.
export async function browserTest(argv, { prepare, contextOptions = {} } = {}) {
  const args = parseArgs(argv)
  if (!findChromium()) {
    console.log('SKIPPED: no Chromium installed (scripts/install-deps.sh installs it)')
    process.exit(SKIP)
  }
  mkdirSync(args.artifacts, { recursive: true })
  const store = await startStore({ ...args, prepare })
  const browser = await launchBrowser()
  let failed = 0
  return {
    args,
    store,
    async flow(name, body) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, ...contextOptions })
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
    },
    async finish() {
      await browser.close()
      if (failed) console.log(store.log().split('\n').slice(-30).join('\n'))
      await store.stop()
      console.log(failed ? `${failed} failed` : 'all passed')
      process.exit(failed ? 1 : 0)
    },
  }
}
