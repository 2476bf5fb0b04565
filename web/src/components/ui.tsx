// Shared building blocks of every screen. Everything from the server is rendered as text.
import type { ComponentChildren } from 'preact'
import { useEffect, useRef, useState } from 'preact/hooks'
import { call, failureText, type Failure, type Result } from '../api'
import { t, type TextKey } from '../lib/i18n'
import { formatAmount } from '../lib/amount'
import { downloadCsv } from '../lib/csv'

export function Amount({ value }: { value: string | number | null | undefined }) {
  return <bdi class="amount">{formatAmount(value)}</bdi>
}

export function ErrorNote({ failure, id }: { failure: Failure | null; id?: string }) {
  if (!failure) return null
  return <p class="error" role="alert" id={id}>{failureText(failure)}</p>
}

// The client-side router: paths under /dashboard.
const BASE = '/dashboard'
const routeListeners = new Set<() => void>()
export function currentPath(): string {
  const path = location.pathname.startsWith(BASE) ? location.pathname.slice(BASE.length) : location.pathname
  return path.replace(/\/+$/, '') || '/'
}
export function navigate(path: string): void {
  history.pushState(null, '', BASE + path)
  routeListeners.forEach((listener) => listener())
}
window.addEventListener('popstate', () => routeListeners.forEach((listener) => listener()))
export function usePath(): string {
  const [path, setPath] = useState(currentPath())
  useEffect(() => {
    const listener = () => setPath(currentPath())
    routeListeners.add(listener)
    return () => { routeListeners.delete(listener) }
  }, [])
  return path
}
export function Link({ to, children, id, current }: { to: string; children: ComponentChildren; id?: string; current?: boolean }) {
  return (
    <a id={id} href={BASE + to} aria-current={current ? 'page' : undefined}
      onClick={(event) => { event.preventDefault(); navigate(to) }}>{children}</a>
  )
}

// One server call whose result a screen shows; `reload` runs it again.
export function useLoad<T>(load: (signal: AbortSignal) => Promise<Result<T>>, deps: unknown[]) {
  const [state, setState] = useState<{ data?: T; failure?: Failure; loading: boolean }>({ loading: true })
  const [round, setRound] = useState(0)
  useEffect(() => {
    let live = true
    setState((previous) => ({ ...previous, loading: true }))
    void load(new AbortController().signal).then((result) => {
      if (!live) return
      setState(result.ok ? { data: result.data, loading: false } : { failure: result.failure, loading: false })
    })
    return () => { live = false }
  }, [...deps, round])
  return { ...state, reload: () => setRound((n) => n + 1) }
}

export interface Column<Row> {
  key: string
  label: TextKey
  cell: (row: Row) => ComponentChildren
  csv?: (row: Row) => unknown
  numeric?: boolean
  // Only in the CSV export.
  hidden?: boolean
}

export interface PageQuery {
  page: number
  limit: number
  search: string
  filters: Record<string, string>
}

export interface PageReply<Row> {
  data: Row[]
  total: number
}

// A list paged, searched and filtered on the server. `fetchPage` gets the query and calls the
// API; `exportAll` (optional) downloads every matching row as CSV, page by page.
export function PagedTable<Row>(props: {
  id: string
  columns: Column<Row>[]
  fetchPage: (query: PageQuery) => Promise<Result<PageReply<Row>>>
  rowKey: (row: Row) => string
  filters?: { name: string; label: TextKey; options?: { value: string; label: string }[] }[]
  limit?: number
  csvName?: string
  selectable?: boolean
  selected?: Set<string>
  onSelect?: (key: string, row: Row, on: boolean) => void
  reloadKey?: number
  actions?: (row: Row) => ComponentChildren
  // False when the route has no search.
  searchable?: boolean
}) {
  const limit = props.limit ?? 50
  const [query, setQuery] = useState<PageQuery>({ page: 1, limit, search: '', filters: {} })
  const [typed, setTyped] = useState('')
  const { data, failure, loading, reload } = useLoad(() => props.fetchPage(query), [query, props.reloadKey])
  const pages = data ? Math.max(1, Math.ceil(data.total / limit)) : 1

  // Searching waits for a pause in typing so that a scanner or a fast typist sends one request.
  const timer = useRef<number | undefined>(undefined)
  const onSearch = (value: string) => {
    setTyped(value)
    window.clearTimeout(timer.current)
    timer.current = window.setTimeout(() => setQuery((q) => ({ ...q, page: 1, search: value.trim() })), 250)
  }

  const exportCsv = async () => {
    const rows: Row[] = []
    for (let page = 1; ; page += 1) {
      const result = await props.fetchPage({ ...query, page, limit: 200 })
      if (!result.ok) return
      rows.push(...result.data.data)
      if (result.data.data.length < 200 || rows.length >= result.data.total) break
    }
    const columns = props.columns.filter((column) => column.csv)
    downloadCsv(props.csvName ?? `${props.id}.csv`, columns.map((column) => column.key),
      rows.map((row) => columns.map((column) => column.csv!(row))))
  }

  return (
    <div class="paged" id={props.id}>
      <div class="toolbar">
        {props.searchable !== false && <input type="search" class="search" placeholder={t('search')} aria-label={t('search')} value={typed}
          onInput={(event) => onSearch(event.currentTarget.value)} dir="auto" />}
        {props.filters?.map((filter) => filter.options ? (
          <select aria-label={t(filter.label)} value={query.filters[filter.name] ?? ''}
            onChange={(event) => {
              const value = event.currentTarget.value
              setQuery((q) => ({ ...q, page: 1, filters: { ...q.filters, [filter.name]: value } }))
            }}>
            <option value="">{t(filter.label)}</option>
            {filter.options.map((option) => <option value={option.value}>{option.label}</option>)}
          </select>
        ) : (
          <input placeholder={t(filter.label)} aria-label={t(filter.label)} dir="auto"
            onChange={(event) => {
              const value = event.currentTarget.value.trim()
              setQuery((q) => ({ ...q, page: 1, filters: { ...q.filters, [filter.name]: value } }))
            }} />
        ))}
        <span class="spacer" />
        {props.columns.some((column) => column.csv) && (
          <button type="button" onClick={() => void exportCsv()} class="export">{t('exportCsv')}</button>
        )}
      </div>
      {failure && <div class="error-box"><ErrorNote failure={failure} /><button type="button" onClick={reload}>{t('retry')}</button></div>}
      <div class="table-wrap">
        <table>
          <thead><tr>
            {props.selectable && <th>{t('choose')}</th>}
            {props.columns.filter((column) => !column.hidden).map((column) => <th class={column.numeric ? 'num' : ''}>{t(column.label)}</th>)}
            {props.actions && <th />}
          </tr></thead>
          <tbody aria-busy={loading}>
            {data?.data.map((row) => {
              const key = props.rowKey(row)
              return (
                <tr key={key} data-key={key}>
                  {props.selectable && <td><input type="checkbox" aria-label={t('choose')} checked={props.selected?.has(key)}
                    onChange={(event) => props.onSelect?.(key, row, event.currentTarget.checked)} /></td>}
                  {props.columns.filter((column) => !column.hidden).map((column) => <td class={column.numeric ? 'num' : ''}>{column.cell(row)}</td>)}
                  {props.actions && <td>{props.actions(row)}</td>}
                </tr>
              )
            })}
          </tbody>
        </table>
      </div>
      {loading && !data && <p class="muted">{t('loading')}</p>}
      {data && data.data.length === 0 && <p class="muted">{t('noRows')}</p>}
      <div class="pager">
        <button type="button" disabled={query.page <= 1} onClick={() => setQuery((q) => ({ ...q, page: q.page - 1 }))}>{t('previous')}</button>
        <span class="page-of">{t('pageOf', { page: query.page, pages })} · {t('rowsTotal', { total: data?.total ?? 0 })}</span>
        <button type="button" disabled={query.page >= pages} onClick={() => setQuery((q) => ({ ...q, page: q.page + 1 }))}>{t('next')}</button>
      </div>
    </div>
  )
}

// Form fields with the error of each field next to it. `submit` returns the API's result; a
// refusal that names a field goes beside that field, any other above the buttons.
export interface FieldSpec {
  name: string
  label: TextKey
  required?: boolean
  type?: 'text' | 'number' | 'date' | 'password'
  check?: (value: string) => TextKey | null
  dir?: 'auto' | 'rtl' | 'ltr'
  // A choice from a list instead of typed text.
  options?: { value: string; label: string }[]
}

export function Form(props: {
  id: string
  fields: FieldSpec[]
  initial?: Record<string, string>
  submit: (values: Record<string, string>) => Promise<Result<unknown>>
  // Checks that need the server (a barcode already taken), run once the fields are valid:
  // texts by field name, or null when all is well.
  precheck?: (values: Record<string, string>) => Promise<Record<string, string> | null>
  onDone?: () => void
}) {
  const [values, setValues] = useState<Record<string, string>>(props.initial ?? {})
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({})
  const [failure, setFailure] = useState<Failure | null>(null)
  const [busy, setBusy] = useState(false)

  const onSubmit = async (event: Event) => {
    event.preventDefault()
    if (busy) return
    const errors: Record<string, string> = {}
    for (const field of props.fields) {
      const value = (values[field.name] ?? '').trim()
      if (field.required && !value) errors[field.name] = t('errRequired')
      else if (value && field.check) {
        const problem = field.check(value)
        if (problem) errors[field.name] = t(problem)
      }
    }
    setFieldErrors(errors)
    setFailure(null)
    if (Object.keys(errors).length) return
    setBusy(true)
    const found = await props.precheck?.(values)
    if (found && Object.keys(found).length) {
      setBusy(false)
      setFieldErrors(found)
      return
    }
    const result = await props.submit(values)
    setBusy(false)
    if (result.ok) {
      props.onDone?.()
      return
    }
    const named = props.fields.find((field) => result.failure.error?.includes(field.name))
    if (named && result.failure.kind === 'refused') setFieldErrors({ [named.name]: failureText(result.failure) })
    else setFailure(result.failure)
  }

  return (
    <form id={props.id} class="form" onSubmit={onSubmit} noValidate>
      {props.fields.map((field) => (
        <label class="field" key={field.name}>
          <span>{t(field.label)}{field.required ? ' *' : ''}</span>
          {field.options ? (
            <select name={field.name} value={values[field.name] ?? ''} aria-invalid={fieldErrors[field.name] ? 'true' : undefined}
              onChange={(event) => { const value = event.currentTarget.value; setValues((v) => ({ ...v, [field.name]: value })) }}>
              <option value="" />
              {field.options.map((option) => <option value={option.value}>{option.label}</option>)}
            </select>
          ) : (
            <input name={field.name} type={(field.type ?? 'text') as 'text'} dir={field.dir ?? 'auto'} value={values[field.name] ?? ''}
              aria-invalid={fieldErrors[field.name] ? 'true' : undefined}
              autocomplete={field.type === 'password' ? 'new-password' : undefined}
              onInput={(event) => { const value = event.currentTarget.value; setValues((v) => ({ ...v, [field.name]: value })) }} />
          )}
          {fieldErrors[field.name] && <small class="field-error" data-field={field.name}>{fieldErrors[field.name]}</small>}
        </label>
      ))}
      <ErrorNote failure={failure} id={`${props.id}-error`} />
      <div class="buttons">
        <button type="submit" class="primary" disabled={busy}>{busy ? t('saving') : t('save')}</button>
      </div>
    </form>
  )
}

// Asks before what cannot be undone. Resolve with the user's answer.
export function ConfirmDialog(props: { message: string; onAnswer: (yes: boolean) => void }) {
  const ref = useRef<HTMLDialogElement>(null)
  useEffect(() => { ref.current?.showModal?.() }, [])
  return (
    <dialog ref={ref} class="confirm" id="confirm-dialog" onCancel={() => props.onAnswer(false)}>
      <h2>{t('confirmTitle')}</h2>
      <p>{props.message}</p>
      <p class="muted">{t('confirmIrreversible')}</p>
      <div class="buttons">
        <button type="button" onClick={() => props.onAnswer(false)}>{t('cancel')}</button>
        <button type="button" class="danger" id="confirm-yes" onClick={() => props.onAnswer(true)}>{t('confirm')}</button>
      </div>
    </dialog>
  )
}

// A page laid out for A4 paper in the page's direction; the browser's print takes only it.
export function PrintView({ title, children, onClose }: { title: string; children: ComponentChildren; onClose: () => void }) {
  return (
    <div class="print-view" id="print-view">
      <div class="no-print toolbar">
        <button type="button" class="primary" onClick={() => window.print()}>{t('print')}</button>
        <button type="button" onClick={onClose}>{t('close')}</button>
      </div>
      <h1 class="print-title">{title}</h1>
      {children}
    </div>
  )
}

export { call }
