// The catalogue: items with their store prices, created and edited here, imported from and
// exported to CSV, and printed as shelf labels.
import { useState } from 'preact/hooks'
import { call, client, failureText, type Failure } from '../api'
import type { components } from '../api/schema'
import { Amount, Form, PagedTable, PrintView, type Column, type FieldSpec, type PageQuery } from '../components/ui'
import { formatAmount, isAmountText } from '../lib/amount'
import { barcodeFor, barRuns } from '../lib/barcode'
import { parseCsv } from '../lib/csv'
import { formatDateTime, lang, t } from '../lib/i18n'
import { allowed } from '../lib/nav'
import { isolate } from '../lib/refusals'

type ItemRow = components['schemas']['ItemRow']

function fetchItems(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/items', {
    params: { query: { page: String(query.page), limit: String(query.limit), search: query.search || undefined, category: query.filters.category || undefined } },
    signal,
  }))
}

const wholeNumber = (value: string) => (/^\d+$/.test(value) ? null : 'errWholeNumber' as const)
const amount = (value: string) => (isAmountText(value) ? null : 'errAmount' as const)

const ITEM_FIELDS: FieldSpec[] = [
  { name: 'internal_code', label: 'code', required: true, dir: 'ltr' },
  { name: 'name_en', label: 'nameEn', required: true, dir: 'ltr' },
  { name: 'name_ar', label: 'nameAr', required: true, dir: 'rtl' },
  { name: 'selling_price', label: 'price', required: true, check: amount, dir: 'ltr' },
  { name: 'sku', label: 'barcode', dir: 'ltr' },
  { name: 'category', label: 'category' },
  { name: 'unit_type', label: 'unitType' },
  { name: 'units_per_package', label: 'unitsPerPackage', check: wholeNumber, dir: 'ltr' },
  { name: 'box_selling_price', label: 'boxPrice', check: amount, dir: 'ltr' },
  { name: 'low_stock_threshold', label: 'lowStockThreshold', check: wholeNumber, dir: 'ltr' },
]

// What the API lets a manager change on an existing item; an empty field keeps the stored value.
const EDIT_FIELDS: FieldSpec[] = [
  ...ITEM_FIELDS.filter((field) => field.name !== 'internal_code' && field.name !== 'sku'),
  { name: 'replenishment_status', label: 'replenishmentStatus' },
  { name: 'is_active', label: 'itemActive', required: true, options: [] },
]

function editFields(): FieldSpec[] {
  return EDIT_FIELDS.map((field) => (field.name === 'is_active'
    ? { ...field, options: [{ value: '1', label: t('itemActiveYes') }, { value: '0', label: t('itemActiveNo') }] }
    : field))
}

function editBody(values: Record<string, string>) {
  const { internal_code: _code, sku: _sku, ...body } = itemBody({ ...values, internal_code: '' })
  const status = (values.replenishment_status ?? '').trim()
  return { ...body, is_active: values.is_active !== '0', ...(status ? { replenishment_status: status } : {}) }
}

// The item of this store that already carries `code`, looked up before a new item takes it (the
// till could not tell the two apart).
async function barcodeOwners(code: string): Promise<ItemRow[]> {
  const result = await call((signal) => client.GET('/api/v1/items', { params: { query: { sku: code, limit: '5' } }, signal }))
  return result.ok ? result.data.data : []
}

async function checkBarcode(values: Record<string, string>): Promise<Record<string, string> | null> {
  const code = (values.sku ?? '').trim()
  if (!code) return null
  const owners = await barcodeOwners(code)
  if (owners.length === 0) return null
  return { sku: t('barcodeTaken', { code: isolate(code), item: owners.map((row) => isolate(`${row.internal_code ?? ''} ${itemName(row)}`)).join(' / ') }) }
}

type NewItem = {
  internal_code: string; name_en: string; name_ar: string; selling_price: string; sku?: string; category?: string | null
  unit_type?: string; units_per_package?: number | null; box_selling_price?: string | null; low_stock_threshold?: number | null
}

function itemBody(values: Record<string, string>): NewItem {
  const text = (name: string) => (values[name] ?? '').trim()
  const body: NewItem = {
    internal_code: text('internal_code'), name_en: text('name_en'), name_ar: text('name_ar'), selling_price: text('selling_price'),
  }
  if (text('sku')) body.sku = text('sku')
  if (text('category')) body.category = text('category')
  if (text('unit_type')) body.unit_type = text('unit_type')
  if (text('units_per_package')) body.units_per_package = Number(text('units_per_package'))
  if (text('box_selling_price')) body.box_selling_price = text('box_selling_price')
  if (text('low_stock_threshold')) body.low_stock_threshold = Number(text('low_stock_threshold'))
  return body
}

export function itemName(row: { name_en?: string | null; name_ar?: string | null }): string {
  return (lang() === 'ar' ? row.name_ar || row.name_en : row.name_en || row.name_ar) ?? ''
}

// The rows of an import file, each checked as the form checks it; every bad row is reported.
export function checkImport(text: string): { items: NewItem[]; problems: string[] } {
  const rows = parseCsv(text)
  const problems: string[] = []
  if (rows.length === 0) return { items: [], problems: [t('noRows')] }
  const header = rows[0].map((cell) => cell.trim().toLowerCase())
  for (const column of ['internal_code', 'name_en', 'name_ar', 'selling_price']) {
    if (!header.includes(column)) problems.push(t('importMissingColumn', { column }))
  }
  if (problems.length) return { items: [], problems }
  const items: NewItem[] = []
  rows.slice(1).forEach((cells, index) => {
    const values: Record<string, string> = {}
    header.forEach((column, i) => { values[column] = cells[i] ?? '' })
    const wrong: string[] = []
    for (const field of ITEM_FIELDS) {
      const value = (values[field.name] ?? '').trim()
      if (field.required && !value) wrong.push(`${field.name}: ${t('errRequired')}`)
      else if (value && field.check?.(value)) wrong.push(`${field.name}: ${t(field.check(value)!)}`)
    }
    if (wrong.length) problems.push(`${t('importRow', { row: index + 2 })}: ${wrong.join('; ')}`)
    else items.push(itemBody(values))
  })
  return { items, problems }
}

function ImportPanel({ onDone }: { onDone: () => void }) {
  const [checked, setChecked] = useState<{ items: NewItem[]; problems: string[] } | null>(null)
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null)
  const [refusals, setRefusals] = useState<string[]>([])
  const [summary, setSummary] = useState('')

  const onFile = async (file: File | undefined) => {
    setSummary(''); setRefusals([]); setProgress(null)
    setChecked(file ? checkImport(await file.text()) : null)
  }
  const run = async () => {
    if (!checked) return
    const failed: string[] = []
    for (let i = 0; i < checked.items.length; i += 1) {
      const item = checked.items[i]
      const result = await call((signal) => client.POST('/api/v1/items', { body: item, signal }))
      if (!result.ok) failed.push(`${item.internal_code}: ${failureText(result.failure)}`)
      setProgress({ done: i + 1, total: checked.items.length })
    }
    setRefusals(failed)
    setSummary(t('importDone', { ok: checked.items.length - failed.length, failed: failed.length }))
    setChecked(null)
    onDone()
  }
  return (
    <section class="card" id="item-import">
      <h2>{t('importTitle')}</h2>
      <p class="muted">{t('importHelp')}</p>
      <input type="file" accept=".csv,text/csv" id="import-file" onChange={(event) => void onFile(event.currentTarget.files?.[0])} />
      {checked && checked.problems.length > 0 && (
        <div class="error-box" id="import-problems">
          <p class="error">{t('importInvalid', { count: checked.problems.length })}</p>
          <ul>{checked.problems.map((problem) => <li>{problem}</li>)}</ul>
        </div>
      )}
      {checked && checked.problems.length === 0 && checked.items.length > 0 && (
        <button type="button" class="primary" id="import-start" onClick={() => void run()}>{t('importStart', { count: checked.items.length })}</button>
      )}
      {progress && <p><progress id="import-progress" max={progress.total} value={progress.done} /> {t('importProgress', progress)}</p>}
      {summary && <p id="import-summary">{summary}</p>}
      {refusals.length > 0 && <ul class="error">{refusals.map((line) => <li>{line}</li>)}</ul>}
    </section>
  )
}

const labelChoice = new Map<string, ItemRow>()

export function ItemsPage({ role }: { role: string }) {
  const [mode, setMode] = useState<'list' | 'new' | 'import' | { edit: ItemRow }>('list')
  const [reloadKey, setReloadKey] = useState(0)
  const [notice, setNotice] = useState('')
  const [, setChosen] = useState(0)
  const mayEdit = allowed('createItem', role)
  const done = (message: string) => { setMode('list'); setNotice(message); setReloadKey((n) => n + 1) }

  const columns: Column<ItemRow>[] = [
    { key: 'internal_code', label: 'code', cell: (row) => <bdi>{row.internal_code}</bdi>, csv: (row) => row.internal_code },
    { key: 'name', label: 'name', cell: (row) => <bdi>{itemName(row)}</bdi> },
    { key: 'barcodes', label: 'barcode', cell: (row) => <bdi dir="ltr" class="barcodes">{(row.barcodes ?? []).join(' ')}</bdi>, csv: (row) => (row.barcodes ?? []).join(' ') },
    { key: 'name_en', label: 'nameEn', hidden: true, cell: () => null, csv: (row) => row.name_en },
    { key: 'name_ar', label: 'nameAr', hidden: true, cell: () => null, csv: (row) => row.name_ar },
    { key: 'category', label: 'category', cell: (row) => <bdi>{row.category ?? ''}</bdi>, csv: (row) => row.category },
    { key: 'selling_price', label: 'price', numeric: true, cell: (row) => <Amount value={row.selling_price} />, csv: (row) => formatAmount(row.selling_price) },
    { key: 'quantity_on_hand', label: 'onHand', numeric: true, cell: (row) => <bdi>{row.quantity_on_hand ?? ''}</bdi>, csv: (row) => row.quantity_on_hand },
    { key: 'is_active', label: 'itemActive', cell: (row) => (row.is_active === 0 ? <span class="status status-inactive">{t('itemActiveNo')}</span> : t('itemActiveYes')), csv: (row) => row.is_active },
    { key: 'updated_at', label: 'updatedAt', cell: (row) => formatDateTime(row.updated_at), csv: (row) => row.updated_at },
  ]

  const edit = typeof mode === 'object' ? mode.edit : null
  return (
    <div id="items-page">
      <div class="toolbar">
        <h1>{t('navItems')}</h1>
        <span class="spacer" />
        {mayEdit && <button type="button" class="primary" id="new-item" onClick={() => { setNotice(''); setMode('new') }}>{t('newItem')}</button>}
        {mayEdit && <button type="button" id="import-items" onClick={() => { setNotice(''); setMode('import') }}>{t('importCsv')}</button>}
      </div>
      {notice && <p class="notice" id="items-notice">{notice}</p>}
      {mode === 'new' && (
        <section class="card"><h2>{t('newItem')}</h2>
          <Form id="item-form" fields={ITEM_FIELDS} precheck={checkBarcode}
            submit={(values) => call((signal) => client.POST('/api/v1/items', { body: itemBody(values), signal }))}
            onDone={() => done(t('itemCreated'))} />
        </section>
      )}
      {edit && (
        <section class="card" id="item-edit"><h2>{t('editItem')}: <bdi>{edit.internal_code ?? ''}</bdi></h2>
          <p id="item-barcodes">{t('itemBarcodes')}: {(edit.barcodes ?? []).length
            ? (edit.barcodes ?? []).map((code) => <bdi dir="ltr" class="code">{code} </bdi>)
            : <span class="muted">{t('itemNoBarcodes')}</span>}</p>
          <p class="muted">{t('itemEditHelp')}</p>
          <Form id="item-edit-form" fields={editFields()}
            initial={{
              name_en: edit.name_en ?? '', name_ar: edit.name_ar ?? '', selling_price: String(edit.selling_price ?? ''), category: edit.category ?? '',
              unit_type: edit.unit_type ?? '', low_stock_threshold: edit.low_stock_threshold == null ? '' : String(edit.low_stock_threshold),
              replenishment_status: edit.replenishment_status ?? '', is_active: edit.is_active === 0 ? '0' : '1',
            }}
            submit={(values) => call((signal) => client.PUT('/api/v1/items/{id}', { params: { path: { id: edit.id } }, body: editBody(values), signal }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      {mode === 'import' && <ImportPanel onDone={() => setReloadKey((n) => n + 1)} />}
      <PagedTable id="items" columns={columns}
        fetchPage={fetchItems} rowKey={(row) => row.id} reloadKey={reloadKey} csvName="items.csv"
        filters={[{ name: 'category', label: 'category' }]}
        selectable selected={new Set(labelChoice.keys())}
        onSelect={(key, row, on) => { if (on) labelChoice.set(key, row); else labelChoice.delete(key); setChosen((n) => n + 1) }}
        actions={mayEdit ? (row) => <button type="button" class="link" onClick={() => { setNotice(''); setMode({ edit: row }) }}>{t('editItem')}</button> : undefined} />
    </div>
  )
}

// The label's barcode: the item's primary barcode, or its internal code when it has none.
export function BarcodeImage({ code }: { code: string }) {
  const barcode = barcodeFor(code)
  if (!barcode) return null
  const quiet = barcode.kind === 'ean13' ? 9 : 10
  const width = barcode.modules.length + 2 * quiet
  return (
    <svg class="barcode" viewBox={`0 0 ${width} 40`} preserveAspectRatio="none" role="img" aria-label={code}
      data-kind={barcode.kind} data-modules={barcode.modules}>
      <rect x="0" y="0" width={width} height="40" fill="#fff" />
      {barRuns(barcode.modules).map(([start, run]) => <rect x={quiet + start} y="0" width={run} height="40" fill="#000" />)}
    </svg>
  )
}

async function itemsChangedSince(date: string): Promise<ItemRow[] | Failure> {
  const rows: ItemRow[] = []
  for (let page = 1; ; page += 1) {
    const result = await fetchItems({ page, limit: 200, search: '', filters: {} })
    if (!result.ok) return result.failure
    rows.push(...result.data.data.filter((row) => (row.updated_at ?? '') >= date && row.is_active !== 0 && row.si_active !== 0))
    if (result.data.data.length < 200) return rows
  }
}

export function LabelsPage() {
  const [since, setSince] = useState('')
  const [labels, setLabels] = useState<ItemRow[] | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  if (labels) {
    return (
      <PrintView title={t('labelsTitle')} onClose={() => setLabels(null)}>
        <div class="labels" id="labels">
          {labels.map((row) => (
            <div class="label">
              <div class="label-name-ar" dir="rtl">{row.name_ar}</div>
              <div class="label-name-en" dir="ltr">{row.name_en}</div>
              <div class="label-price" dir="ltr"><span class="currency">KWD</span> <Amount value={row.selling_price} /></div>
              <BarcodeImage code={row.barcodes?.[0] ?? row.internal_code ?? ''} />
              <div class="label-code" dir="ltr">{row.barcodes?.[0] ?? row.internal_code}</div>
            </div>
          ))}
        </div>
      </PrintView>
    )
  }
  return (
    <section class="card" id="labels-page">
      <h1>{t('labelsTitle')}</h1>
      <p><button type="button" class="primary" id="labels-chosen" disabled={labelChoice.size === 0}
        onClick={() => setLabels([...labelChoice.values()])}>{t('labelsChosen', { count: labelChoice.size })}</button></p>
      <p>
        <label>{t('labelsChangedSince')} <input type="date" value={since} onInput={(event) => setSince(event.currentTarget.value)} /></label>
        <button type="button" disabled={!since} onClick={async () => {
          const result = await itemsChangedSince(since)
          if (Array.isArray(result)) setLabels(result)
          else setFailure(result)
        }}>{t('labelsShow')}</button>
      </p>
      {failure && <p class="error">{failureText(failure)}</p>}
      {labelChoice.size === 0 && !since && <p class="muted">{t('labelsNone')}</p>}
    </section>
  )
}
