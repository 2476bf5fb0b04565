// Stock per location: the list with low stock, transfers between locations, and opening stock
// per fiscal year. Items are entered by their code or barcode.
import type { ComponentChildren } from 'preact'
import { useState } from 'preact/hooks'
import { call, client, failureText, type Failure, type Result } from '../api'
import type { components } from '../api/schema'
import { Amount, ErrorNote, Link, PagedTable, useLoad, type Column, type PageQuery } from '../components/ui'
import { formatAmount, isAmountText } from '../lib/amount'
import { isWholeQuantity } from '../lib/counting'
import { formatDateTime, lang, t, type TextKey } from '../lib/i18n'
import { allowed } from '../lib/nav'
import { itemName } from './items'

type InventoryRow = components['schemas']['InventoryRow']
type Location = components['schemas']['Location']

export const ALL_LOCATIONS = '*'

export function locationName(location: Location): string {
  return (lang() === 'ar' ? location.name_ar || location.name_en : location.name_en || location.name_ar) || location.location_code
}

export function useLocations() {
  return useLoad(() => call((signal) => client.GET('/api/v1/locations', { signal })), [])
}

export function LocationSelect(props: { id: string; value: string; onChange: (value: string) => void; locations?: Location[]; blank?: TextKey }) {
  return (
    <select id={props.id} name={props.id} value={props.value} onChange={(event) => props.onChange(event.currentTarget.value)}>
      <option value="">{t(props.blank ?? 'location')}</option>
      {props.locations?.map((location) => <option value={location.id}>{locationName(location)}</option>)}
    </select>
  )
}

// An item by its internal code (exact) or, failing that, its barcode.
export async function findItem(code: string): Promise<{ id: string } | null | Failure> {
  const listed = await call((signal) => client.GET('/api/v1/items', {
    params: { query: { search: code, limit: '50', page: '1' } }, signal,
  }))
  if (!listed.ok) return listed.failure
  const exact = listed.data.data.find((row) => row.internal_code === code)
  if (exact) return { id: exact.id }
  const scanned = await call((signal) => client.POST('/api/v1/pos/scan', { body: { sku: code }, signal }))
  if (scanned.ok) return { id: scanned.data.item_id }
  return scanned.failure.kind === 'notfound' || scanned.failure.status === 404 ? null : scanned.failure
}

interface Line { code: string; quantity: string; unit_cost: string }

// Lines of item code and quantity (and unit cost when `withCost`); `errors` are per line.
function LinesEditor(props: { lines: Line[]; setLines: (lines: Line[]) => void; errors: Record<number, string>; withCost?: boolean; id: string }) {
  const update = (index: number, patch: Partial<Line>) =>
    props.setLines(props.lines.map((line, i) => (i === index ? { ...line, ...patch } : line)))
  return (
    <div class="lines" id={props.id}>
      <table>
        <thead><tr><th>{t('itemCode')}</th><th class="num">{t('quantity')}</th>{props.withCost && <th class="num">{t('unitCost')}</th>}<th /></tr></thead>
        <tbody>
          {props.lines.map((line, index) => (
            <tr data-line={index}>
              <td><input name="code" dir="ltr" value={line.code} onInput={(event) => update(index, { code: event.currentTarget.value })} />
                {props.errors[index] && <small class="field-error" data-line-error={index}>{props.errors[index]}</small>}</td>
              <td><input name="quantity" dir="ltr" inputMode="numeric" value={line.quantity} onInput={(event) => update(index, { quantity: event.currentTarget.value })} /></td>
              {props.withCost && <td><input name="unit_cost" dir="ltr" inputMode="decimal" value={line.unit_cost} onInput={(event) => update(index, { unit_cost: event.currentTarget.value })} /></td>}
              <td><button type="button" class="link" onClick={() => props.setLines(props.lines.filter((_, i) => i !== index))}>{t('removeLine')}</button></td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" class="add-line" onClick={() => props.setLines([...props.lines, { code: '', quantity: '', unit_cost: '' }])}>{t('addLine')}</button>
    </div>
  )
}

// Checks every line and looks its item up; answers the item ids or the errors of every bad line.
async function resolveLines(lines: Line[], withCost: boolean): Promise<{ ids: string[] } | { errors: Record<number, string> } | Failure> {
  const errors: Record<number, string> = {}
  const ids: string[] = []
  for (const [index, line] of lines.entries()) {
    if (!line.code.trim()) { errors[index] = `${t('itemCode')}: ${t('errRequired')}`; continue }
    if (!isWholeQuantity(line.quantity)) { errors[index] = `${t('quantity')}: ${t('errWholeNumber')}`; continue }
    if (withCost && !isAmountText(line.unit_cost.trim())) { errors[index] = `${t('unitCost')}: ${t('errAmount')}`; continue }
    const found = await findItem(line.code.trim())
    if (found === null) errors[index] = t('unknownItem')
    else if ('id' in found) ids[index] = found.id
    else return found
  }
  return Object.keys(errors).length ? { errors } : { ids }
}

function LinesForm(props: {
  id: string; title: TextKey; withCost?: boolean; head: ComponentChildren
  // Said above the form, across its whole width.
  lead?: ComponentChildren
  check: () => TextKey | null
  send: (lines: { item_id: string; quantity: number; unit_cost: string }[]) => Promise<Result<unknown>>
  done: (data: unknown) => string
}) {
  const [lines, setLines] = useState<Line[]>([{ code: '', quantity: '', unit_cost: '' }])
  const [errors, setErrors] = useState<Record<number, string>>({})
  const [problem, setProblem] = useState('')
  const [failure, setFailure] = useState<Failure | null>(null)
  const [notice, setNotice] = useState('')
  const [busy, setBusy] = useState(false)
  const submit = async (event: Event) => {
    event.preventDefault()
    if (busy) return
    setNotice(''); setFailure(null); setErrors({})
    const wrong = props.check() ?? (lines.length === 0 ? 'noLines' : null)
    setProblem(wrong ? t(wrong) : '')
    if (wrong) return
    setBusy(true)
    const resolved = await resolveLines(lines, !!props.withCost)
    if ('kind' in resolved) setFailure(resolved)
    else if ('errors' in resolved) setErrors(resolved.errors)
    else {
      const result = await props.send(lines.map((line, index) => ({
        item_id: resolved.ids[index], quantity: Number(line.quantity.trim()), unit_cost: line.unit_cost.trim(),
      })))
      if (result.ok) {
        setNotice(props.done(result.data))
        setLines([{ code: '', quantity: '', unit_cost: '' }])
      } else setFailure(result.failure)
    }
    setBusy(false)
  }
  return (
    <section class="card">
      <h2>{t(props.title)}</h2>
      {props.lead}
      <form id={props.id} class="form" onSubmit={submit} noValidate>
        {props.head}
        <LinesEditor id={`${props.id}-lines`} lines={lines} setLines={setLines} errors={errors} withCost={props.withCost} />
        {problem && <p class="error" role="alert">{problem}</p>}
        <ErrorNote failure={failure} id={`${props.id}-error`} />
        {notice && <p class="notice" id={`${props.id}-notice`}>{notice}</p>}
        <div class="buttons"><button type="submit" class="primary" disabled={busy}>{busy ? t('saving') : t('save')}</button></div>
      </form>
    </section>
  )
}

function TransferForm({ locations, onDone }: { locations?: Location[]; onDone: () => void }) {
  const [from, setFrom] = useState('')
  const [to, setTo] = useState('')
  const [date, setDate] = useState(new Date().toISOString().slice(0, 10))
  const [notes, setNotes] = useState('')
  return (
    <LinesForm id="transfer-form" title="transferTitle"
      head={<>
        <label class="field"><span>{t('fromLocation')} *</span><LocationSelect id="from_location_id" value={from} onChange={setFrom} locations={locations} /></label>
        <label class="field"><span>{t('toLocation')} *</span><LocationSelect id="to_location_id" value={to} onChange={setTo} locations={locations} /></label>
        <label class="field"><span>{t('date')} *</span><input type="date" name="transfer_date" value={date} onInput={(event) => setDate(event.currentTarget.value)} /></label>
        <label class="field"><span>{t('notes')}</span><input name="notes" dir="auto" value={notes} onInput={(event) => setNotes(event.currentTarget.value)} /></label>
      </>}
      check={() => (!from || !to || !date ? 'errRequired' : from === to ? 'errSameLocation' : null)}
      send={(lines) => call((signal) => client.POST('/api/v1/inventory/transfer', {
        body: { from_location_id: from, to_location_id: to, transfer_date: date, notes: notes.trim() || undefined,
          lines: lines.map(({ item_id, quantity }) => ({ item_id, quantity })) },
        signal,
      }))}
      done={() => { onDone(); return t('transferDone') }} />
  )
}

// Opening stock records the year's opening figures (quantity and unit cost) that the
// reconciliation starts from; it does not put goods on the shelf. The screen says so and leads
// to a stock count, which does; without a fiscal year it leads to creating one.
function OpeningStockForm({ locations }: { locations?: Location[] }) {
  const years = useLoad(() => call((signal) => client.GET('/api/v1/fiscal-years', { signal })), [])
  const [year, setYear] = useState('')
  const [location, setLocation] = useState('')
  const thisYear = new Date().getFullYear()
  return (
    <LinesForm id="opening-form" title="openingTitle" withCost
      lead={<>
        <p class="notice" id="opening-explains">{t('openingExplains')} <Link to="/stock-counts" id="opening-to-count">{t('openingToCount')}</Link></p>
        {years.data && years.data.data.length === 0 && (
          <p class="error" id="opening-no-year" role="alert">{t('openingNoYear', { year: thisYear })} <Link to="/fiscal-years" id="opening-create-year">{t('createFiscalYear')}</Link></p>
        )}
      </>}
      head={<>
        <label class="field"><span>{t('fiscalYear')} *</span>
          <select name="fiscal_year_id" value={year} onChange={(event) => setYear(event.currentTarget.value)}>
            <option value="">{t('fiscalYear')}</option>
            {years.data?.data.map((fy) => <option value={fy.id}>{fy.year} ({fy.start_date} – {fy.end_date})</option>)}
          </select>
          {years.failure && <small class="field-error">{failureText(years.failure)}</small>}
        </label>
        <label class="field"><span>{t('location')}</span><LocationSelect id="location_id" value={location} onChange={setLocation} locations={locations} blank="thisLocation" /></label>
      </>}
      check={() => (!year ? 'errRequired' : null)}
      send={(lines) => call((signal) => client.POST('/api/v1/opening-stock', {
        body: { fiscal_year_id: year, location_id: location || undefined, lines }, signal,
      }))}
      done={(data) => t('openingDone', { lines: (data as { lines: number }).lines })} />
  )
}

function fetchStock(query: PageQuery) {
  const location = query.filters.location
  return call((signal) => client.GET('/api/v1/inventory', {
    params: { query: {
      page: String(query.page), limit: String(query.limit),
      location_id: location === ALL_LOCATIONS ? '' : location || undefined,
      low_stock: query.filters.low_stock === 'true' ? 'true' : undefined,
    } },
    signal,
  }))
}

export function StockPage({ role }: { role: string }) {
  const locations = useLocations()
  const [panel, setPanel] = useState<'' | 'transfer' | 'opening'>('')
  const [reloadKey, setReloadKey] = useState(0)
  const names = new Map(locations.data?.data.map((location) => [location.id, locationName(location)]))
  const columns: Column<InventoryRow>[] = [
    { key: 'internal_code', label: 'code', cell: (row) => <bdi>{row.internal_code ?? ''}</bdi>, csv: (row) => row.internal_code },
    { key: 'name', label: 'name', cell: (row) => <bdi>{itemName(row)}</bdi>, csv: (row) => row.name_en },
    { key: 'location', label: 'location', cell: (row) => <bdi>{names.get(row.location_id) ?? row.location_id}</bdi>, csv: (row) => row.location_id },
    { key: 'quantity_on_hand', label: 'onHand', numeric: true, cell: (row) => <bdi class={row.quantity_on_hand <= (row.low_stock_threshold ?? 10) ? 'low' : ''}>{row.quantity_on_hand}</bdi>, csv: (row) => row.quantity_on_hand },
    { key: 'quantity_reserved', label: 'reserved', numeric: true, cell: (row) => row.quantity_reserved, csv: (row) => row.quantity_reserved },
    { key: 'low_stock_threshold', label: 'threshold', numeric: true, cell: (row) => row.low_stock_threshold ?? '', csv: (row) => row.low_stock_threshold },
    { key: 'selling_price', label: 'price', numeric: true, cell: (row) => <Amount value={row.selling_price} />, csv: (row) => formatAmount(row.selling_price) },
    { key: 'last_updated_at', label: 'updatedAt', cell: (row) => formatDateTime(row.last_updated_at), csv: (row) => row.last_updated_at },
  ]
  return (
    <div id="stock-page">
      <div class="toolbar">
        <h1>{t('navStock')}</h1>
        <span class="spacer" />
        {allowed('stockTransfer', role) && <button type="button" id="show-transfer" onClick={() => setPanel(panel === 'transfer' ? '' : 'transfer')}>{t('transferTitle')}</button>}
        {allowed('openingStock', role) && <button type="button" id="show-opening" onClick={() => setPanel(panel === 'opening' ? '' : 'opening')}>{t('openingTitle')}</button>}
      </div>
      <ErrorNote failure={locations.failure ?? null} />
      {panel === 'transfer' && <TransferForm locations={locations.data?.data} onDone={() => setReloadKey((n) => n + 1)} />}
      {panel === 'opening' && <OpeningStockForm locations={locations.data?.data} />}
      <PagedTable id="stock" searchable={false} columns={columns} fetchPage={fetchStock} rowKey={(row) => row.id} reloadKey={reloadKey} csvName="stock.csv"
        filters={[
          { name: 'location', label: 'thisLocation', options: [
            { value: ALL_LOCATIONS, label: t('allLocations') },
            ...(locations.data?.data.map((location) => ({ value: location.id, label: locationName(location) })) ?? []),
          ] },
          { name: 'low_stock', label: 'lowStock', options: [{ value: 'true', label: t('lowStockOnly') }] },
        ]} />
    </div>
  )
}
