// The day at a glance, from one read of the home's own route (it spends no rate limit, so
// reloading the page never uses up the reports' allowance). Each card leads to its screen. A new
// store also sees what its first day still needs.
import type { ComponentChildren } from 'preact'
import { call, client } from '../api'
import type { paths } from '../api/schema'
import { Amount, ErrorNote, Link, useLoad } from '../components/ui'
import { formatDate, formatDateTime, t, type TextKey } from '../lib/i18n'
import { allowed } from '../lib/nav'
import { syncState } from '../lib/sync'

type Home = paths['/api/v1/home']['get']['responses'][200]['content']['application/json']

function Card({ id, title, to, children }: { id: string; title: TextKey; to?: string; children: ComponentChildren }) {
  return (
    <section class="card stat" id={id}>
      <h2>{to ? <Link to={to}>{t(title)}</Link> : t(title)}</h2>
      {children}
    </section>
  )
}

const FIRST_DAY: { key: keyof NonNullable<Home['first_day']>; label: TextKey; to?: string; how?: TextKey }[] = [
  { key: 'fiscal_year', label: 'firstDayYear', to: '/fiscal-years' },
  { key: 'items', label: 'firstDayItems', to: '/items' },
  { key: 'stock_count', label: 'firstDayCount', to: '/stock-counts' },
  { key: 'staff', label: 'firstDayStaff', to: '/staff' },
  { key: 'whatsapp', label: 'firstDayWhatsapp', to: '/campaigns', how: 'firstDayWhatsappHow' },
]

function FirstDay({ done }: { done: NonNullable<Home['first_day']> }) {
  if (FIRST_DAY.every((step) => done[step.key])) return null
  return (
    <section class="card" id="first-day">
      <h2>{t('firstDayTitle')}</h2>
      <p class="muted">{t('firstDayLead')}</p>
      <ol class="checklist">
        {FIRST_DAY.map((step) => (
          <li id={`first-day-${step.key}`} class={done[step.key] ? 'done' : ''}>
            <span class="tick" role="img" aria-label={done[step.key] ? t('done') : t('notDone')}>{done[step.key] ? '✓' : ''}</span>
            <span>
              {step.to ? <Link to={step.to}>{t(step.label)}</Link> : t(step.label)}
              {step.how && !done[step.key] && <small class="muted how">{t(step.how)}</small>}
            </span>
          </li>
        ))}
      </ol>
    </section>
  )
}

export function SyncHealth() {
  const result = useLoad(() => call((s) => client.GET('/api/v1/sync/status', { signal: s })), [])
  const status = result.data
  const state = status && syncState(status)
  return (
    <Card id="home-sync" title="syncTitle">
      <ErrorNote failure={result.failure ?? null} />
      {status && state && <>
        <p id="sync-state" class={`pill ${state.tone}`}>{state.text}</p>
        {state.detail && <p class="muted" id="sync-detail"><bdi>{state.detail}</bdi></p>}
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
  const home = useLoad(() => call((s) => client.GET('/api/v1/home', { signal: s })), [])
  const data = home.data
  return (
    <div id="home">
      <h1 id="home-title">{data ? t('todayOf', { date: formatDate(data.date) }) : t('homeTitle')}</h1>
      <ErrorNote failure={home.failure ?? null} id="home-error" />
      {data?.first_day && <FirstDay done={data.first_day} />}
      <div class="cards">
        {data?.sales && (
          <Card id="home-sales" title="todaySales" to="/reports">
            <p class="big"><Amount value={data.sales.total_sales} /></p>
            <p class="muted">{t('receipts')}: <bdi>{data.sales.transaction_count}</bdi></p>
          </Card>
        )}
        {data && data.open_sessions !== null && (
          <Card id="home-sessions" title="openSessions" to="/reports"><p class="big">{data.open_sessions}</p></Card>
        )}
        {data && <Card id="home-low-stock" title="lowStock" to="/stock"><p class="big">{data.low_stock}</p></Card>}
        {data && <Card id="home-orders" title="pendingOrders" to="/online-orders"><p class="big">{data.pending_orders}</p></Card>}
        {allowed('syncStatus', role) && <SyncHealth />}
      </div>
    </div>
  )
}
