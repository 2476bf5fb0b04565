// The day at a glance. Each card loads on its own and shows its own failure.
import type { ComponentChildren } from 'preact'
import { call, client, type Result } from '../api'
import { Amount, ErrorNote, useLoad } from '../components/ui'
import { formatDateTime, t, type TextKey } from '../lib/i18n'
import { allowed } from '../lib/nav'

function today(): string {
  const now = new Date()
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
}

// The reports share a tight rate limit, so the home page reuses a report read in the last
// minute instead of asking again each time the user comes back to it.
const recentReports = new Map<string, { at: number; result: Promise<Result<unknown>> }>()
function recentReport<T>(key: string, load: () => Promise<Result<T>>): Promise<Result<T>> {
  const kept = recentReports.get(key)
  if (kept && Date.now() - kept.at < 60000) return kept.result as Promise<Result<T>>
  const result = load()
  recentReports.set(key, { at: Date.now(), result })
  void result.then((r) => { if (!r.ok) recentReports.delete(key) })
  return result
}

function Card({ id, title, children }: { id: string; title: TextKey; children: ComponentChildren }) {
  return <section class="card stat" id={id}><h2>{t(title)}</h2>{children}</section>
}

function TodaySales() {
  const day = today()
  const sales = useLoad(() => recentReport(`sales:${day}`, () => call((s) => client.GET('/api/v1/reports/sales', { params: { query: { date_from: day, date_to: day } }, signal: s }))), [day])
  return (
    <Card id="home-sales" title="todaySales">
      <ErrorNote failure={sales.failure ?? null} />
      {sales.data && <>
        <p class="big"><Amount value={sales.data.total_sales} /></p>
        <p class="muted">{t('receipts')}: <bdi>{sales.data.transaction_count}</bdi></p>
      </>}
    </Card>
  )
}

function OpenSessions() {
  const day = today()
  const result = useLoad(() => recentReport(`sessions:${day}`, () => call((s) => client.GET('/api/v1/reports/reconciliation', { params: { query: { date_from: day, date_to: day } }, signal: s }))), [day])
  return (
    <Card id="home-sessions" title="openSessions">
      <ErrorNote failure={result.failure ?? null} />
      {result.data && <p class="big">{result.data.data.filter((row) => row.status === 'open').length}</p>}
    </Card>
  )
}

function Counter({ id, title, load }: { id: string; title: TextKey; load: () => ReturnType<typeof call<{ total: number }>> }) {
  const result = useLoad(load, [])
  return (
    <Card id={id} title={title}>
      <ErrorNote failure={result.failure ?? null} />
      {result.data && <p class="big">{result.data.total}</p>}
    </Card>
  )
}

export function SyncHealth() {
  const result = useLoad(() => call((s) => client.GET('/api/v1/sync/status', { signal: s })), [])
  const status = result.data
  const trouble = status && (status.failing > 0 || status.given_up > 0)
  return (
    <Card id="home-sync" title="syncTitle">
      <ErrorNote failure={result.failure ?? null} />
      {status && <>
        <p class={trouble ? 'pill off' : 'pill on'}>{trouble ? t('syncTrouble') : t('syncHealthy')}</p>
        <dl class="facts">
          <dt>{t('syncPending')}</dt><dd id="sync-pending">{status.pending}</dd>
          <dt>{t('syncFailing')}</dt><dd>{status.failing}</dd>
          <dt>{t('syncGivenUp')}</dt><dd>{status.given_up}</dd>
          <dt>{t('syncOldest')}</dt><dd>{status.oldest_pending_at ? formatDateTime(status.oldest_pending_at) : t('noneWaiting')}</dd>
          <dt>{t('syncLast')}</dt><dd>{status.last_synced_at ? formatDateTime(status.last_synced_at) : t('never')}</dd>
        </dl>
      </>}
    </Card>
  )
}

export function HomePage({ role }: { role: string }) {
  return (
    <div id="home">
      <h1>{t('homeTitle')}</h1>
      <div class="cards">
        {allowed('salesReport', role) && <TodaySales />}
        {allowed('salesReport', role) && <OpenSessions />}
        <Counter id="home-low-stock" title="lowStock"
          load={() => call((s) => client.GET('/api/v1/inventory', { params: { query: { low_stock: 'true', limit: '1' } }, signal: s }))} />
        <Counter id="home-orders" title="pendingOrders"
          load={() => call((s) => client.GET('/api/v1/online-orders', { params: { query: { status: 'pending', limit: '1' } }, signal: s }))} />
        {allowed('syncStatus', role) && <SyncHealth />}
      </div>
    </div>
  )
}
