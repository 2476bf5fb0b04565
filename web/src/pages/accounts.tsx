// The society's accounts: fiscal years, expenses with their approval, the three statements and
// the surplus distributions. Amounts are shown as the API sends them, never recomputed here.
import type { ComponentChildren } from 'preact'
import { useState } from 'preact/hooks'
import { call, client, type Failure, type Result } from '../api'
import type { components } from '../api/schema'
import { Amount, ConfirmDialog, ErrorNote, Form, Link, PagedTable, useLoad, type Column, type FieldSpec, type PageQuery } from '../components/ui'
import { formatAmount, isAmountText } from '../lib/amount'
import { codeText, formatDate, formatDateTime, lang, localName, t, type TextKey } from '../lib/i18n'
import { allowed } from '../lib/nav'

type FiscalYear = components['schemas']['FiscalYear']
type Expense = components['schemas']['Expense']
type Distribution = components['schemas']['Distribution']

// One action that cannot be undone: asks first, then runs and reports its failure.
function useConfirmed() {
  const [asking, setAsking] = useState<{ message: string; run: () => Promise<Result<unknown>>; done: (data: unknown) => void } | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  const ask = (message: string, run: () => Promise<Result<unknown>>, done: (data: unknown) => void) => { setFailure(null); setAsking({ message, run, done }) }
  const dialog = asking && (
    <ConfirmDialog message={asking.message} onAnswer={async (yes) => {
      const chosen = asking
      setAsking(null)
      if (!yes) return
      const result = await chosen.run()
      if (result.ok) chosen.done(result.data)
      else setFailure(result.failure)
    }} />
  )
  return { ask, dialog, failure }
}

function Facts({ rows, id }: { rows: [TextKey, ComponentChildren][]; id?: string }) {
  return <dl class="facts" id={id}>{rows.map(([label, value]) => <><dt>{t(label)}</dt><dd>{value}</dd></>)}</dl>
}

function yearStatus(row: { status: string; is_current: unknown }): string {
  return `${row.status === 'closed' ? t('closed') : t('open')}${Number(row.is_current) ? ` · ${t('current')}` : ''}`
}

export function FiscalYearsPage() {
  const years = useLoad(() => call((signal) => client.GET('/api/v1/fiscal-years', { signal })), [])
  const [adding, setAdding] = useState(false)
  const [notice, setNotice] = useState('')
  const [statusOf, setStatusOf] = useState<string | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  const confirmed = useConfirmed()
  const status = useLoad(() => (statusOf
    ? call((signal) => client.GET('/api/v1/fiscal-years/{id}/status', { params: { path: { id: statusOf } }, signal }))
    : Promise.resolve({ ok: true as const, data: undefined, status: 200 })), [statusOf])

  const makeCurrent = async (row: FiscalYear) => {
    setFailure(null)
    const result = await call((signal) => client.PATCH('/api/v1/fiscal-years/{id}/set-current', { params: { path: { id: row.id } }, signal }))
    if (!result.ok) return setFailure(result.failure)
    setNotice(t('yearMadeCurrent', { year: row.year }))
    years.reload()
  }
  const next = (years.data?.data ?? []).reduce((latest, row) => Math.max(latest, row.year), 0)
  return (
    <div id="fiscal-years-page">
      <div class="toolbar"><h1>{t('navFiscalYears')}</h1><span class="spacer" />
        <button type="button" class="primary" id="new-year" onClick={() => setAdding(true)}>{t('newYear')}</button></div>
      {notice && <p class="notice" id="years-notice">{notice}</p>}
      {adding && (
        <section class="card">
          <Form id="year-form" initial={{ year: next ? String(next + 1) : String(new Date().getFullYear()) }}
            fields={[{ name: 'year', label: 'year', required: true, dir: 'ltr', check: (v) => (/^\d{4}$/.test(v) ? null : 'errYear') }]}
            submit={(values) => call((signal) => client.POST('/api/v1/fiscal-years', { body: { year: Number(values.year) }, signal }))}
            onDone={() => { setAdding(false); setNotice(t('saved')); years.reload() }} />
        </section>
      )}
      <ErrorNote failure={years.failure ?? failure ?? confirmed.failure} />
      <div class="table-wrap">
        <table id="fiscal-years">
          <thead><tr><th>{t('year')}</th><th>{t('from')}</th><th>{t('to')}</th><th>{t('status')}</th><th /></tr></thead>
          <tbody>
            {years.data?.data.map((row) => (
              <tr key={row.id} data-key={row.id}>
                <td><bdi>{row.year}</bdi></td><td>{formatDate(row.start_date)}</td><td>{formatDate(row.end_date)}</td>
                <td>{yearStatus(row)}</td>
                <td>
                  <button type="button" class="link" onClick={() => setStatusOf(row.id)}>{t('details')}</button>
                  {!Number(row.is_current) && row.status === 'open' && <button type="button" class="link" onClick={() => void makeCurrent(row)}>{t('makeCurrent')}</button>}
                  {row.status === 'open' && <button type="button" class="danger" onClick={() => confirmed.ask(t('closeYearAsk', { year: row.year }),
                    () => call((signal) => client.PATCH('/api/v1/fiscal-years/{id}/close', { params: { path: { id: row.id } }, signal })),
                    () => { setNotice(t('yearClosed', { year: row.year })); years.reload() })}>{t('closeYear')}</button>}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {statusOf && (
        <section class="card" id="year-status">
          <ErrorNote failure={status.failure ?? null} />
          {status.data && <>
            <h2>{t('year')} <bdi>{status.data.data.year}</bdi></h2>
            <Facts rows={[
              ['status', yearStatus(status.data.data)],
              ['pendingExpenses', status.data.data.pending_expenses],
              ['draftDistributions', status.data.data.draft_distributions],
              ['unapprovedCounts', status.data.data.unapproved_stock_counts],
              ['closedAt', formatDateTime(status.data.data.closing_approved_at) || '—'],
            ]} />
          </>}
        </section>
      )}
      {confirmed.dialog}
    </div>
  )
}

// The current year, for the forms that name a year; only managers may list the years.
function useCurrentYear(role: string) {
  return useLoad(() => (allowed('fiscalYears', role)
    ? call((signal) => client.GET('/api/v1/fiscal-years', { signal }))
    : Promise.resolve({ ok: true as const, data: { data: [] as FiscalYear[] }, status: 200 })), [role])
}

type Choice = { value: string; label: string }

// The category and the year are chosen from the store's lists, never typed as ids.
function expenseFields(categories: Choice[], years: Choice[]): FieldSpec[] {
  return [
    { name: 'category_id', label: 'expenseCategory', required: true, options: categories },
    { name: 'amount', label: 'amount', required: true, dir: 'ltr', check: (v) => (isAmountText(v) ? null : 'errAmount') },
    { name: 'expense_date', label: 'expenseDate', required: true, type: 'date', dir: 'ltr' },
    { name: 'payment_method', label: 'paymentMethod', required: true, dir: 'ltr' },
    { name: 'fiscal_year_id', label: 'fiscalYear', required: true, options: years },
    { name: 'description', label: 'description' },
    { name: 'reference_number', label: 'referenceNumber', dir: 'ltr' },
    { name: 'notes', label: 'notes' },
  ]
}

function categoryName(row: { name_en?: string | null; name_ar?: string | null }): string {
  return (lang() === 'ar' ? row.name_ar || row.name_en : row.name_en || row.name_ar) ?? ''
}

const SOCIETY_ROWS = {
  reserve_settings: 'referenceReserve', capital_contributions: 'referenceCapital', financial_balances: 'referenceBalances',
} as const satisfies Record<string, TextKey>

// The society's rows that a screen needs and the store does not hold yet, each said once.
function SocietyRowsMissing({ which }: { which: (keyof typeof SOCIETY_ROWS)[] }) {
  const status = useLoad(() => call((signal) => client.GET('/api/v1/reference-data', { signal })), [])
  if (!status.data) return null
  return <>{which.filter((name) => status.data![name] === 0).map((name) => (
    <ReferenceMissing id={`${name}-missing`} what={SOCIETY_ROWS[name]} />
  ))}</>
}

// Where a screen needs rows that only the society provides, it says which are missing and how
// they arrive.
export function ReferenceMissing({ id, what }: { id: string; what: TextKey }) {
  return (
    <div class="reference-missing" id={id} role="note">
      <p>{t('referenceMissing', { what: t(what) })}</p>
      <p class="muted">{t('referenceHow')} <code dir="ltr">store-server load-reference FILE</code></p>
    </div>
  )
}

export function expenseBody(values: Record<string, string>) {
  const text = (name: string) => (values[name] ?? '').trim()
  const body: {
    category_id: string; amount: string; expense_date: string; payment_method: string; fiscal_year_id: string
    description?: string; reference_number?: string; notes?: string
  } = {
    category_id: text('category_id'), amount: text('amount'), expense_date: text('expense_date'),
    payment_method: text('payment_method'), fiscal_year_id: text('fiscal_year_id'),
  }
  for (const name of ['description', 'reference_number', 'notes'] as const) if (text(name)) body[name] = text(name)
  return body
}

const STATUS_TEXT: Record<string, TextKey> = { pending: 'pending', approved: 'approved', rejected: 'rejected', draft: 'draft' }
const statusText = (status: string) => (STATUS_TEXT[status] ? t(STATUS_TEXT[status]) : status)

export function ExpensesPage({ role }: { role: string }) {
  const [adding, setAdding] = useState(false)
  const [notice, setNotice] = useState('')
  const [reloadKey, setReloadKey] = useState(0)
  const confirmed = useConfirmed()
  const categories = useLoad(() => call((signal) => client.GET('/api/v1/expense-categories', { signal })), [])
  const openYears = useLoad(() => call((signal) => client.GET('/api/v1/expenses/fiscal-years', { signal })), [])
  const currentOpen = openYears.data?.data.find((row) => Number(row.is_current)) ?? openYears.data?.data[0]
  const mayApprove = allowed('approveExpense', role)

  const fetchExpenses = (query: PageQuery) => call((signal) => client.GET('/api/v1/expenses', {
    params: { query: { page: String(query.page), limit: String(query.limit), status: query.filters.status || undefined, category_id: query.filters.category_id || undefined } },
    signal,
  }))
  const decide = (row: Expense, action: 'approve' | 'reject') => confirmed.ask(
    t(action === 'approve' ? 'approveExpenseAsk' : 'rejectExpenseAsk', { amount: row.amount, date: row.expense_date }),
    () => call((signal) => client.PATCH('/api/v1/expenses/{id}/approve', { params: { path: { id: row.id } }, body: { action }, signal })),
    () => { setNotice(action === 'approve' ? t('expenseApproved') : t('expenseRejected')); setReloadKey((n) => n + 1) })

  const columns: Column<Expense>[] = [
    { key: 'expense_date', label: 'expenseDate', cell: (row) => formatDate(row.expense_date), csv: (row) => row.expense_date },
    { key: 'category', label: 'expenseCategory', cell: (row) => <bdi>{localName(row.category_name_en, row.category_name_ar)}</bdi>, csv: (row) => row.category_name_en },
    { key: 'description', label: 'description', cell: (row) => <bdi>{row.description ?? ''}</bdi>, csv: (row) => row.description },
    { key: 'amount', label: 'amount', numeric: true, cell: (row) => <Amount value={row.amount} />, csv: (row) => formatAmount(row.amount) },
    { key: 'payment_method', label: 'paymentMethod', cell: (row) => codeText('payment', row.payment_method), csv: (row) => row.payment_method },
    { key: 'status', label: 'status', cell: (row) => <span class="expense-status">{statusText(row.status)}</span>, csv: (row) => row.status },
  ]
  return (
    <div id="expenses-page">
      <div class="toolbar"><h1>{t('navExpenses')}</h1><span class="spacer" />
        <button type="button" class="primary" id="new-expense" onClick={() => { setNotice(''); setAdding(true) }}>{t('newExpense')}</button></div>
      {notice && <p class="notice" id="expenses-notice">{notice}</p>}
      <ErrorNote failure={confirmed.failure} id="expenses-error" />
      {adding && (
        <section class="card"><h2>{t('newExpense')}</h2>
          {categories.data && categories.data.data.length === 0 && <ReferenceMissing id="categories-missing" what="referenceCategories" />}
          {openYears.data && openYears.data.data.length === 0 && (
            <p class="error" id="expense-no-year">{t('expenseNoYear')} {allowed('fiscalYears', role) && <Link to="/fiscal-years">{t('createFiscalYear')}</Link>}</p>
          )}
          <ErrorNote failure={categories.failure ?? openYears.failure ?? null} id="expense-lists-error" />
          <Form id="expense-form" key={`${currentOpen?.id ?? ''}/${categories.data ? 1 : 0}`}
            fields={expenseFields(
              (categories.data?.data ?? []).map((row) => ({ value: row.id, label: categoryName(row) })),
              (openYears.data?.data ?? []).map((row) => ({ value: row.id, label: `${row.year} (${row.start_date} – ${row.end_date})` })))}
            initial={{ fiscal_year_id: currentOpen?.id ?? '', payment_method: 'cash', expense_date: new Date().toISOString().slice(0, 10) }}
            submit={(values) => call((signal) => client.POST('/api/v1/expenses', { body: expenseBody(values), signal }))}
            onDone={() => { setAdding(false); setNotice(t('expenseSubmitted')); setReloadKey((n) => n + 1) }} />
        </section>
      )}
      <PagedTable id="expenses" searchable={false} columns={columns} fetchPage={fetchExpenses} rowKey={(row) => row.id} reloadKey={reloadKey}
        csvName="expenses.csv"
        filters={[{ name: 'status', label: 'status', options: ['pending', 'approved', 'rejected'].map((value) => ({ value, label: statusText(value) })) }]}
        actions={mayApprove ? (row) => row.status === 'pending' && <>
          <button type="button" class="primary approve" onClick={() => decide(row, 'approve')}>{t('approve')}</button>
          <button type="button" class="danger" onClick={() => decide(row, 'reject')}>{t('reject')}</button>
        </> : undefined} />
      {confirmed.dialog}
    </div>
  )
}

// Rows of a statement: a label and an amount.
function Statement({ id, title, rows }: { id: string; title: TextKey; rows: [string, string | null | undefined][] }) {
  return (
    <section class="card" id={id}>
      <h2>{t(title)}</h2>
      <table class="statement"><tbody>
        {rows.map(([label, value]) => <tr><th scope="row">{label}</th><td class="num"><Amount value={value} /></td></tr>)}
      </tbody></table>
    </section>
  )
}

export function StatementsPage() {
  const years = useLoad(() => call((signal) => client.GET('/api/v1/fiscal-years', { signal })), [])
  const [yearId, setYearId] = useState('')
  const [range, setRange] = useState({ from: '', to: '' })
  const chosen = years.data?.data.find((row) => row.id === yearId) ?? years.data?.data.find((row) => Number(row.is_current)) ?? years.data?.data[0]
  const from = range.from || chosen?.start_date || ''
  const to = range.to || chosen?.end_date || ''
  const ready = !!chosen || (!!from && !!to)
  const income = useLoad(() => (ready ? call((signal) => client.GET('/api/v1/financials/income', {
    params: { query: range.from && range.to ? { date_from: from, date_to: to } : { fiscal_year_id: chosen?.id } }, signal,
  })) : Promise.resolve({ ok: true as const, data: undefined, status: 200 })), [ready, chosen?.id, range.from, range.to])
  const cash = useLoad(() => (from && to ? call((signal) => client.GET('/api/v1/financials/cashflow', {
    params: { query: { date_from: from, date_to: to } }, signal,
  })) : Promise.resolve({ ok: true as const, data: undefined, status: 200 })), [from, to])
  const balance = useLoad(() => (chosen ? call((signal) => client.GET('/api/v1/financials/balance-sheet', {
    params: { query: { fiscal_year_id: chosen.id } }, signal,
  })) : Promise.resolve({ ok: true as const, data: undefined, status: 200 })), [chosen?.id])

  return (
    <div id="statements-page">
      <div class="toolbar no-print">
        <h1>{t('navStatements')}</h1><span class="spacer" />
        <label>{t('year')} <select id="statement-year" value={chosen?.id ?? ''} onChange={(event) => { setYearId(event.currentTarget.value); setRange({ from: '', to: '' }) }}>
          {years.data?.data.map((row) => <option value={row.id}>{row.year}</option>)}
        </select></label>
        <label>{t('from')} <input type="date" value={from} onChange={(event) => setRange({ from: event.currentTarget.value, to })} /></label>
        <label>{t('to')} <input type="date" value={to} onChange={(event) => setRange({ from, to: event.currentTarget.value })} /></label>
        <button type="button" onClick={() => window.print()}>{t('print')}</button>
      </div>
      <ErrorNote failure={years.failure ?? null} />
      <SocietyRowsMissing which={['financial_balances']} />
      {years.data && !chosen && <p class="muted" id="no-year">{t('noYear')}</p>}
      <div class="cards">
        <div>
          <ErrorNote failure={income.failure ?? null} />
          {income.data && <Statement id="income-statement" title="incomeStatement" rows={[
            [t('grossSales'), income.data.gross_sales],
            [t('salesReturns'), income.data.sales_returns],
            [t('costOfGoods'), income.data.cost_of_goods_sold],
            ...income.data.expense_breakdown.map((line) => [line.category, line.amount] as [string, string]),
            [t('totalExpenses'), income.data.total_expenses],
          ]} />}
        </div>
        <div>
          <ErrorNote failure={cash.failure ?? null} />
          {cash.data && <Statement id="cash-flow" title="cashFlow" rows={[
            [t('cashSales'), cash.data.inflows.cash_sales],
            [t('cardSales'), cash.data.inflows.card_sales],
            [t('cashExpenses'), cash.data.outflows.cash_expenses],
            [t('cashRefunds'), cash.data.outflows.cash_refunds],
            [t('vendorPayments'), cash.data.outflows.vendor_payments],
          ]} />}
        </div>
        <div>
          <ErrorNote failure={balance.failure ?? null} />
          {balance.data && <Statement id="balance-sheet" title="balanceSheet" rows={[
            [t('cashBalance'), balance.data.assets.cash_balance],
            [t('bankBalance'), balance.data.assets.bank_balance],
            [t('inventoryValue'), balance.data.assets.inventory_value],
            [t('accountsPayable'), balance.data.liabilities.accounts_payable],
            [t('totalCapital'), balance.data.equity.total_capital],
          ]} />}
        </div>
      </div>
    </div>
  )
}

// The statutory reserve is not asked for: the calculation always sets aside 20 percent of the
// net profit (less once the reserve reaches its ceiling), so the form shows that share instead.
const PERCENTS = ['social_fund_percent', 'board_bonus_percent', 'share_interest_percent', 'dividend_pool_percent'] as const
const PERCENT_LABELS: Record<(typeof PERCENTS)[number], TextKey> = {
  social_fund_percent: 'socialFundPercent', board_bonus_percent: 'boardBonusPercent',
  share_interest_percent: 'shareInterestPercent', dividend_pool_percent: 'dividendPoolPercent',
}
const isPercent = (value: string) => (/^\d+(\.\d+)?$/.test(value) && Number(value) <= 100 ? null : 'errPercent' as const)

export function distributionBody(values: Record<string, string>, year: FiscalYear | undefined) {
  const body: Record<string, string | number> = {
    fiscal_year_id: values.fiscal_year_id?.trim() || year?.id || '',
    year: Number(values.year?.trim() || year?.year || 0),
    net_profit: (values.net_profit ?? '').trim(),
  }
  for (const name of PERCENTS) if ((values[name] ?? '').trim()) body[name] = values[name].trim()
  return body as { fiscal_year_id: string; year: number; net_profit: string }
}

function Preview({ id, onClose }: { id: string; onClose: () => void }) {
  const preview = useLoad(() => call((signal) => client.GET('/api/v1/distributions/{id}/preview', { params: { path: { id } }, signal })), [id])
  const summary = preview.data?.summary
  return (
    <section class="card" id="distribution-preview">
      <div class="toolbar"><h2>{t('preview')}</h2><span class="spacer" /><button type="button" onClick={onClose}>{t('close')}</button></div>
      <ErrorNote failure={preview.failure ?? null} />
      {summary && <>
        <p class={summary.solvent ? 'pill on' : 'pill off'} id="preview-solvent">{summary.solvent ? t('solvent') : t('insolvent')}</p>
        <Facts id="preview-summary" rows={[
          ['netProfit', <Amount value={summary.net_profit} />],
          ['reserveDeduction', <Amount value={summary.reserve_deduction} />],
          ['socialFundDeduction', <Amount value={summary.social_fund_deduction} />],
          ['boardRemuneration', <Amount value={summary.board_remuneration} />],
          ['availableSurplus', <Amount value={summary.available_surplus} />],
          ['totalShareInterest', <Amount value={summary.total_share_interest} />],
          ['totalPurchaseDividends', <Amount value={summary.total_purchase_dividends} />],
          ['totalToDistribute', <Amount value={summary.total_to_distribute} />],
          ['memberCount', <bdi id="preview-members">{preview.data!.member_count}</bdi>],
        ]} />
        <div class="table-wrap"><table id="preview-lines">
          <thead><tr><th>{t('memberNumber')}</th><th>{t('name')}</th><th class="num">{t('annualPurchases')}</th><th class="num">{t('shareInterest')}</th><th class="num">{t('purchaseDividend')}</th><th class="num">{t('total')}</th></tr></thead>
          <tbody>{preview.data!.members.map((line) => (
            <tr><td><bdi>{line.box_number}</bdi></td><td><bdi>{line.name}</bdi></td><td class="num"><Amount value={line.annual_purchases} /></td>
              <td class="num"><Amount value={line.share_interest} /></td><td class="num"><Amount value={line.purchase_dividend} /></td><td class="num"><Amount value={line.total} /></td></tr>
          ))}</tbody>
        </table></div>
      </>}
    </section>
  )
}

export function DistributionsPage({ role }: { role: string }) {
  const [adding, setAdding] = useState(false)
  const [notice, setNotice] = useState('')
  const [reloadKey, setReloadKey] = useState(0)
  const [previewOf, setPreviewOf] = useState<string | null>(null)
  const confirmed = useConfirmed()
  const years = useCurrentYear(role)
  const current = years.data?.data.find((row) => Number(row.is_current))

  const fetchDistributions = (query: PageQuery) => call((signal) => client.GET('/api/v1/distributions', {
    params: { query: { page: String(query.page), limit: String(query.limit), status: query.filters.status || undefined } }, signal,
  }))
  const columns: Column<Distribution>[] = [
    { key: 'year', label: 'year', cell: (row) => <bdi>{row.year}</bdi>, csv: (row) => row.year },
    { key: 'net_profit', label: 'netProfit', numeric: true, cell: (row) => <Amount value={row.net_profit} />, csv: (row) => formatAmount(row.net_profit) },
    { key: 'status', label: 'status', cell: (row) => statusText(row.status), csv: (row) => row.status },
    { key: 'created_at', label: 'createdAt', cell: (row) => formatDateTime(row.created_at), csv: (row) => row.created_at },
  ]
  return (
    <div id="distributions-page">
      <div class="toolbar"><h1>{t('navDistributions')}</h1><span class="spacer" />
        <button type="button" class="primary" id="new-distribution" onClick={() => { setNotice(''); setAdding(true) }}>{t('newDistribution')}</button></div>
      {notice && <p class="notice" id="distributions-notice">{notice}</p>}
      <ErrorNote failure={confirmed.failure} id="distributions-error" />
      {adding && (
        <section class="card"><h2>{t('newDistribution')}</h2>
          <p class="notice" id="reserve-share">{t('reserveFixedShare')}</p>
          <SocietyRowsMissing which={['reserve_settings', 'capital_contributions']} />
          {years.data && years.data.data.length === 0 && (
            <p class="error" id="distribution-no-year">{t('expenseNoYear')} <Link to="/fiscal-years">{t('createFiscalYear')}</Link></p>
          )}
          <Form id="distribution-form" key={`${current?.id ?? ''}/${years.data ? 1 : 0}`}
            initial={{ year: current ? String(current.year) : '', fiscal_year_id: current?.id ?? '' }}
            fields={[
              { name: 'year', label: 'year', required: true, dir: 'ltr', check: (v) => (/^\d{4}$/.test(v) ? null : 'errYear') },
              { name: 'fiscal_year_id', label: 'fiscalYear', required: true,
                options: (years.data?.data ?? []).map((row) => ({ value: row.id, label: `${row.year} (${row.start_date} – ${row.end_date})` })) },
              { name: 'net_profit', label: 'netProfit', required: true, dir: 'ltr', check: (v) => (/^-?\d+(\.\d{1,3})?$/.test(v) ? null : 'errAmount') },
              ...PERCENTS.map((name) => ({ name, label: PERCENT_LABELS[name], dir: 'ltr' as const, check: isPercent })),
            ]}
            submit={(values) => call((signal) => client.POST('/api/v1/distributions', { body: distributionBody(values, current), signal }))}
            onDone={() => { setAdding(false); setNotice(t('distributionDrafted')); setReloadKey((n) => n + 1) }} />
        </section>
      )}
      {previewOf && <Preview id={previewOf} onClose={() => setPreviewOf(null)} />}
      <PagedTable id="distributions" searchable={false} columns={columns} fetchPage={fetchDistributions} rowKey={(row) => row.id} reloadKey={reloadKey}
        filters={[{ name: 'status', label: 'status', options: ['draft', 'approved'].map((value) => ({ value, label: statusText(value) })) }]}
        actions={(row) => <>
          <button type="button" class="link preview" onClick={() => setPreviewOf(row.id)}>{t('preview')}</button>
          {row.status === 'draft' && <button type="button" class="danger" onClick={() => confirmed.ask(t('approveDistributionAsk', { year: row.year }),
            () => call((signal) => client.PUT('/api/v1/distributions/{id}/approve', { params: { path: { id: row.id } }, signal })),
            () => { setNotice(t('distributionApproved')); setPreviewOf(null); setReloadKey((n) => n + 1) })}>{t('approve')}</button>}
        </>} />
      {confirmed.dialog}
    </div>
  )
}

