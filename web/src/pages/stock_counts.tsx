// Stock counts: created by a manager for one location, counted blind (the counter never sees
// the expected quantity) from the keyboard or a scanner, sent for approval, and approved or
// rejected with the differences shown. A count can hold tens of thousands of lines, so the
// sheet renders only the rows in view.
import type { ComponentChildren } from 'preact'
import { useEffect, useMemo, useRef, useState } from 'preact/hooks'
import { call, client, failureText, type Failure } from '../api'
import type { components } from '../api/schema'
import { ConfirmDialog, ErrorNote, PagedTable, useLoad, type Column, type PageQuery } from '../components/ui'
import { isCountedQuantity, visibleRange } from '../lib/counting'
import { codeText, formatDate, formatDateTime, t, type TextKey } from '../lib/i18n'
import { allowed } from '../lib/nav'
import { isolate } from '../lib/refusals'
import { itemName } from './items'
import { LocationSelect, useLocations } from './stock'

type StockCount = components['schemas']['StockCount']
type CountLine = components['schemas']['StockCountLine']

const TYPES: { value: StockCount['count_type']; label: TextKey }[] = [
  { value: 'periodic', label: 'countPeriodic' }, { value: 'annual', label: 'countAnnual' }, { value: 'surprise', label: 'countSurprise' },
]
const OPEN_STATUSES = ['draft', 'in_progress']
const ENTRY_BATCH = 1000

function fetchCounts(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/stock-counts', {
    params: { query: { page: String(query.page), limit: String(query.limit) } }, signal,
  }))
}

function NewCountForm({ onCreated }: { onCreated: (id: string, lines: number) => void }) {
  const locations = useLocations()
  const [values, setValues] = useState({ title: '', location_id: '', count_type: 'periodic', count_date: new Date().toISOString().slice(0, 10) })
  const [missing, setMissing] = useState<string[]>([])
  const [failure, setFailure] = useState<Failure | null>(null)
  const [busy, setBusy] = useState(false)
  const set = (name: keyof typeof values) => (value: string) => setValues((v) => ({ ...v, [name]: value }))
  const submit = async (event: Event) => {
    event.preventDefault()
    if (busy) return
    const empty = Object.entries(values).filter(([, value]) => !value.trim()).map(([name]) => name)
    setMissing(empty)
    setFailure(null)
    if (empty.length) return
    setBusy(true)
    const result = await call((signal) => client.POST('/api/v1/stock-counts', {
      body: { ...values, title: values.title.trim(), count_type: values.count_type as StockCount['count_type'] }, signal,
    }))
    setBusy(false)
    if (result.ok) onCreated(result.data.id, result.data.lines)
    else setFailure(result.failure)
  }
  const required = (name: string) => missing.includes(name) && <small class="field-error" data-field={name}>{t('errRequired')}</small>
  return (
    <section class="card"><h2>{t('newCount')}</h2>
      <form id="count-form" class="form" onSubmit={submit} noValidate>
        <label class="field"><span>{t('title')} *</span>
          <input name="title" dir="auto" value={values.title} onInput={(event) => set('title')(event.currentTarget.value)} />{required('title')}</label>
        <label class="field"><span>{t('location')} *</span>
          <LocationSelect id="location_id" value={values.location_id} onChange={set('location_id')} locations={locations.data?.data} />{required('location_id')}
          {locations.failure && <small class="field-error">{failureText(locations.failure)}</small>}</label>
        <label class="field"><span>{t('countType')} *</span>
          <select name="count_type" value={values.count_type} onChange={(event) => set('count_type')(event.currentTarget.value)}>
            {TYPES.map((type) => <option value={type.value}>{t(type.label)}</option>)}
          </select></label>
        <label class="field"><span>{t('date')} *</span>
          <input type="date" name="count_date" value={values.count_date} onInput={(event) => set('count_date')(event.currentTarget.value)} />{required('count_date')}</label>
        <ErrorNote failure={failure} id="count-form-error" />
        <div class="buttons"><button type="submit" class="primary" disabled={busy}>{busy ? t('saving') : t('save')}</button></div>
      </form>
    </section>
  )
}

const ROW_HEIGHT = 40
const VIEWPORT = 480

function WindowedRows<Row>(props: { id: string; rows: Row[]; row: (row: Row, index: number) => ComponentChildren; scrollTo?: number }) {
  const box = useRef<HTMLDivElement>(null)
  const [scrollTop, setScrollTop] = useState(0)
  useEffect(() => {
    const element = box.current
    if (!element || props.scrollTo === undefined) return
    const top = props.scrollTo * ROW_HEIGHT
    if (top < element.scrollTop || top + ROW_HEIGHT > element.scrollTop + VIEWPORT) {
      element.scrollTop = Math.max(0, top - VIEWPORT / 2)
      setScrollTop(element.scrollTop)
    }
  }, [props.scrollTo])
  const { first, last } = visibleRange(scrollTop, VIEWPORT, ROW_HEIGHT, props.rows.length)
  return (
    <div class="window" id={props.id} ref={box} style={{ height: `${Math.min(VIEWPORT, props.rows.length * ROW_HEIGHT + 2)}px` }}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
      <div style={{ height: `${props.rows.length * ROW_HEIGHT}px`, position: 'relative' }}>
        {props.rows.slice(first, last).map((row, offset) => (
          <div class="window-row" key={first + offset} style={{ top: `${(first + offset) * ROW_HEIGHT}px`, height: `${ROW_HEIGHT}px` }}>
            {props.row(row, first + offset)}
          </div>
        ))}
      </div>
    </div>
  )
}

// The blind counting sheet: code and name of each line and the quantity typed; Enter moves on,
// a scanned code jumps to its line.
function CountingSheet({ count, lines, role, onChanged }: { count: StockCount; lines: CountLine[]; role: string; onChanged: () => void }) {
  const typed = useRef(new Map<string, string>())
  const [unsaved, setUnsaved] = useState<Set<string>>(new Set())
  const [focus, setFocus] = useState<number | undefined>(undefined)
  const [scan, setScan] = useState('')
  const [scanNote, setScanNote] = useState('')
  const [failure, setFailure] = useState<Failure | null>(null)
  const [notice, setNotice] = useState('')
  const [busy, setBusy] = useState(false)
  const [, setRound] = useState(0)
  // A scanned code is found among the count's own lines (internal codes and barcodes), so a
  // scanner is never slowed or stopped by the till's look-up and its rate limit.
  const byCode = useMemo(() => {
    const codes = new Map<string, number[]>()
    lines.forEach((line, index) => {
      for (const code of new Set([line.internal_code ?? '', ...(line.barcodes ?? [])])) {
        if (code) codes.set(code, [...(codes.get(code) ?? []), index])
      }
    })
    return codes
  }, [lines])
  const byItem = useMemo(() => new Map(lines.map((line, index) => [line.item_id, index])), [lines])
  const counted = lines.filter((line) => typed.current.has(line.item_id) || line.counted_quantity !== null).length

  // A line far down the sheet is drawn only once the list has scrolled to it: wait for it.
  useEffect(() => {
    if (focus === undefined) return
    let frame = 0
    const focusLine = (tries: number) => {
      const input = document.querySelector<HTMLInputElement>(`#count-lines input[data-index="${focus}"]`)
      if (input) {
        input.focus()
        input.select()
      } else if (tries > 0) frame = requestAnimationFrame(() => focusLine(tries - 1))
    }
    focusLine(30)
    return () => cancelAnimationFrame(frame)
  }, [focus])

  const findLine = () => {
    const code = scan.trim()
    if (!code) return
    setScanNote('')
    const found = byCode.get(code) ?? []
    if (found.length === 0) return setScanNote(t('scanNotInCount', { code: isolate(code) }))
    if (found.length > 1) {
      return setScanNote(t('scanSeveral', { code: isolate(code), names: found.map((index) => isolate(itemName(lines[index]))).join(' / ') }))
    }
    setScan('')
    setFocus(found[0])
  }

  const save = async (): Promise<boolean> => {
    const pending = [...unsaved]
    for (const value of pending) if (!isCountedQuantity(typed.current.get(value) ?? '')) {
      setFocus(byItem.get(value))
      setNotice('')
      setScanNote(t('errQuantity'))
      return false
    }
    setBusy(true); setFailure(null); setNotice('')
    let saved = 0
    for (let start = 0; start < pending.length; start += ENTRY_BATCH) {
      const batch = pending.slice(start, start + ENTRY_BATCH)
      const result = await call((signal) => client.POST('/api/v1/stock-counts/{id}/entries', {
        params: { path: { id: count.id } },
        body: { entries: batch.map((item_id) => ({ item_id, counted_quantity: Number(typed.current.get(item_id)) })) }, signal,
      }))
      if (!result.ok) { setFailure(result.failure); setBusy(false); return false }
      saved += batch.length
      setUnsaved((previous) => { const next = new Set(previous); batch.forEach((item) => next.delete(item)); return next })
    }
    setBusy(false)
    if (saved) setNotice(t('entriesSaved', { count: saved }))
    return true
  }
  const close = async () => {
    if (!(await save())) return
    setBusy(true)
    const result = await call((signal) => client.PATCH('/api/v1/stock-counts/{id}/close', { params: { path: { id: count.id } }, signal }))
    setBusy(false)
    if (result.ok) onChanged()
    else setFailure(result.failure)
  }

  return (
    <section class="card" id="counting">
      <div class="toolbar">
        <input id="count-scan" class="search" dir="ltr" placeholder={t('scanHere')} aria-label={t('scanHere')} value={scan}
          onInput={(event) => setScan(event.currentTarget.value)}
          onKeyDown={(event) => { if (event.key === 'Enter') { event.preventDefault(); findLine() } }} />
        <span id="count-progress">{t('countedOf', { counted, total: lines.length })}</span>
        {unsaved.size > 0 && <span class="muted" id="count-unsaved">{t('unsaved', { count: unsaved.size })}</span>}
      </div>
      {scanNote && <p class="error" id="scan-note" role="alert">{scanNote}</p>}
      <WindowedRows id="count-lines" rows={lines} scrollTo={focus} row={(line, index) => (
        <>
          <bdi class="code">{line.internal_code ?? ''}</bdi>
          <bdi class="name">{itemName(line)}</bdi>
          <input data-index={index} data-item={line.item_id} dir="ltr" inputMode="decimal" aria-label={t('counted')}
            class={typed.current.has(line.item_id) && !isCountedQuantity(typed.current.get(line.item_id)!) ? 'invalid' : ''}
            value={typed.current.get(line.item_id) ?? (line.counted_quantity === null ? '' : String(line.counted_quantity))}
            onFocus={() => setScanNote('')}
            onInput={(event) => {
              typed.current.set(line.item_id, event.currentTarget.value.trim())
              setUnsaved((previous) => (previous.has(line.item_id) ? previous : new Set(previous).add(line.item_id)))
              setRound((n) => n + 1)
            }}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return
              event.preventDefault()
              if (index + 1 < lines.length) setFocus(index + 1)
              else document.getElementById('count-scan')?.focus()
            }} />
        </>
      )} />
      <ErrorNote failure={failure} id="counting-error" />
      {notice && <p class="notice" id="counting-notice">{notice}</p>}
      <div class="buttons">
        <button type="button" class="primary" id="save-entries" disabled={busy || unsaved.size === 0} onClick={() => void save()}>{t('saveEntries')}</button>
        {allowed('manageCounts', role) && <button type="button" id="close-count" disabled={busy} onClick={() => void close()}>{t('closeCount')}</button>}
      </div>
    </section>
  )
}

// Expected, counted and difference of every line, for the manager who approves or rejects.
function Review({ count, lines, role, onChanged }: { count: StockCount; lines: CountLine[]; role: string; onChanged: () => void }) {
  const [onlyDifferences, setOnlyDifferences] = useState(true)
  const [asking, setAsking] = useState<'' | 'approve' | 'reject'>('')
  const [reason, setReason] = useState('')
  const [reasonMissing, setReasonMissing] = useState(false)
  const [failure, setFailure] = useState<Failure | null>(null)
  const differing = useMemo(() => lines.filter((line) => (line.variance ?? 0) !== 0), [lines])
  const shown = onlyDifferences ? differing : lines
  const decide = async (action: 'approve' | 'reject') => {
    setAsking('')
    const result = action === 'approve'
      ? await call((signal) => client.PATCH('/api/v1/stock-counts/{id}/approve', { params: { path: { id: count.id } }, signal }))
      : await call((signal) => client.PATCH('/api/v1/stock-counts/{id}/reject', { params: { path: { id: count.id } }, body: { rejection_reason: reason.trim() }, signal }))
    if (result.ok) onChanged()
    else setFailure(result.failure)
  }
  const mayDecide = count.status === 'pending_approval' && allowed('manageCounts', role)
  return (
    <section class="card" id="review">
      <div class="toolbar">
        <span id="differences">{t('differencesCount', { count: differing.length })}</span>
        <span class="spacer" />
        <label><input type="checkbox" id="only-differences" checked={onlyDifferences} onChange={(event) => setOnlyDifferences(event.currentTarget.checked)} /> {t('onlyDifferences')}</label>
      </div>
      <div class="window-head"><span>{t('code')}</span><span>{t('name')}</span><span class="num">{t('expected')}</span><span class="num">{t('counted')}</span><span class="num">{t('difference')}</span></div>
      <WindowedRows id="review-lines" rows={shown} row={(line) => (
        <>
          <bdi class="code">{line.internal_code ?? ''}</bdi>
          <bdi class="name">{itemName(line)}</bdi>
          <bdi class="num">{line.system_quantity ?? ''}</bdi>
          <bdi class="num">{line.counted_quantity ?? ''}</bdi>
          <bdi class={`num ${(line.variance ?? 0) < 0 ? 'negative' : ''}`}>{line.variance ?? ''}</bdi>
        </>
      )} />
      <ErrorNote failure={failure} id="review-error" />
      {mayDecide && (
        <div class="buttons">
          <label class="field"><span>{t('rejectionReason')}</span>
            <input name="rejection_reason" dir="auto" value={reason} onInput={(event) => { setReason(event.currentTarget.value); setReasonMissing(false) }} />
            {reasonMissing && <small class="field-error" data-field="rejection_reason">{t('errRequired')}</small>}</label>
          <button type="button" id="reject-count" onClick={() => (reason.trim() ? setAsking('reject') : setReasonMissing(true))}>{t('rejectCount')}</button>
          <button type="button" class="primary" id="approve-count" onClick={() => setAsking('approve')}>{t('approveCount')}</button>
        </div>
      )}
      {asking && <ConfirmDialog message={asking === 'approve' ? t('approveQuestion', { count: lines.length }) : t('rejectQuestion')}
        onAnswer={(yes) => (yes ? void decide(asking) : setAsking(''))} />}
    </section>
  )
}

function CountDetail({ id, role, onBack }: { id: string; role: string; onBack: () => void }) {
  const { data, failure, loading, reload } = useLoad(() => call((signal) => client.GET('/api/v1/stock-counts/{id}', { params: { path: { id } }, signal })), [id])
  // Plain code order: a locale-aware comparison of 50,000 codes would hold the page for seconds.
  const lines = useMemo(() => [...(data?.lines ?? [])].sort((a, b) => {
    const left = a.internal_code ?? ''
    const right = b.internal_code ?? ''
    return left < right ? -1 : left > right ? 1 : 0
  }), [data])
  return (
    <div id="count-detail">
      <div class="toolbar">
        <button type="button" onClick={onBack}>{t('back')}</button>
        <h1><bdi>{data?.title ?? ''}</bdi></h1>
        <span class="spacer" />
        {data && <span class={`status status-${data.status}`} id="count-status" data-status={data.status}>{codeText('status', data.status)}</span>}
      </div>
      {failure && <div class="error-box"><ErrorNote failure={failure} /><button type="button" onClick={reload}>{t('retry')}</button></div>}
      {loading && !data && <p class="muted">{t('loading')}</p>}
      {data && data.rejection_reason && <p class="notice">{t('rejectionReason')}: <bdi>{data.rejection_reason}</bdi></p>}
      {data && OPEN_STATUSES.includes(data.status) && <CountingSheet key={data.updated_at} count={data} lines={lines} role={role} onChanged={reload} />}
      {data && !OPEN_STATUSES.includes(data.status) && <Review count={data} lines={lines} role={role} onChanged={reload} />}
    </div>
  )
}

export function StockCountsPage({ role }: { role: string }) {
  const [opened, setOpened] = useState<string | null>(null)
  const [creating, setCreating] = useState(false)
  const [notice, setNotice] = useState('')
  if (opened) return <CountDetail id={opened} role={role} onBack={() => setOpened(null)} />
  const columns: Column<StockCount>[] = [
    { key: 'title', label: 'title', cell: (row) => <bdi>{row.title}</bdi>, csv: (row) => row.title },
    { key: 'count_type', label: 'countType', cell: (row) => t(TYPES.find((type) => type.value === row.count_type)?.label ?? 'countPeriodic'), csv: (row) => row.count_type },
    { key: 'count_date', label: 'date', cell: (row) => formatDate(row.count_date), csv: (row) => row.count_date },
    { key: 'status', label: 'status', cell: (row) => <span class={`status status-${row.status}`}>{codeText('status', row.status)}</span>, csv: (row) => row.status },
    { key: 'created_at', label: 'createdAt', cell: (row) => formatDateTime(row.created_at), csv: (row) => row.created_at },
  ]
  return (
    <div id="counts-page">
      <div class="toolbar">
        <h1>{t('countsTitle')}</h1>
        <span class="spacer" />
        {allowed('manageCounts', role) && <button type="button" class="primary" id="new-count" onClick={() => { setNotice(''); setCreating(!creating) }}>{t('newCount')}</button>}
      </div>
      {notice && <p class="notice" id="counts-notice">{notice}</p>}
      {creating && <NewCountForm onCreated={(id, lines) => { setCreating(false); setNotice(t('countCreated', { lines })); setOpened(id) }} />}
      <PagedTable id="counts" searchable={false} columns={columns} fetchPage={fetchCounts} rowKey={(row) => row.id}
        actions={(row) => <button type="button" class="link open-count" onClick={() => setOpened(row.id)}>{t('openRecord')}</button>} />
    </div>
  )
}
