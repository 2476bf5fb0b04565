// Purchasing: vendors with their portal registrations, payables and payments; the vendor
// catalogue queue; purchase orders, created with their lines, edited, and received with the
// quantities that arrived (bonus units go into stock with them).
import { useState } from 'preact/hooks'
import { call, client, failureText, type Failure, type Result } from '../api'
import type { components } from '../api/schema'
import { Amount, ConfirmDialog, ErrorNote, Form, PagedTable, useLoad, type Column, type FieldSpec, type PageQuery } from '../components/ui'
import { formatAmount, isAmountText } from '../lib/amount'
import { codeText, formatDate, formatDateTime, lang, t } from '../lib/i18n'
import { itemName } from './items'
import { findItem, LocationSelect, useLocations } from './stock'

type Vendor = components['schemas']['Vendor']
type VendorItem = components['schemas']['VendorItem']
type PurchaseOrder = components['schemas']['PurchaseOrder']

const today = () => new Date().toISOString().slice(0, 10)
const optional = (value: string | undefined) => (value ?? '').trim() || undefined
const amount = (value: string) => (isAmountText(value) ? null : 'errAmount' as const)
const wholeNumber = (value: string) => (/^\d+$/.test(value) ? null : 'errWholeNumber' as const)
export const vendorName = (vendor: { name?: string | null; name_ar?: string | null }) =>
  (lang() === 'ar' ? vendor.name_ar || vendor.name : vendor.name || vendor.name_ar) ?? ''

// Asks, then runs `act`; a failure is shown where the question was asked.
function useConfirmed() {
  const [asking, setAsking] = useState<{ message: string; act: () => Promise<Result<unknown>>; done: () => void } | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  const dialog = asking && (
    <ConfirmDialog message={asking.message} onAnswer={async (yes) => {
      const current = asking
      setAsking(null)
      if (!yes) return
      const result = await current.act()
      if (result.ok) { setFailure(null); current.done() } else setFailure(result.failure)
    }} />
  )
  return { ask: setAsking, dialog, failure }
}

// ---- Vendors

const VENDOR_FIELDS: FieldSpec[] = [
  { name: 'name', label: 'nameEn', required: true },
  { name: 'name_ar', label: 'nameAr', dir: 'rtl' },
  { name: 'vendor_code', label: 'code', dir: 'ltr' },
  { name: 'contact_name', label: 'contactName' },
  { name: 'phone', label: 'phone', dir: 'ltr' },
  { name: 'whatsapp_phone', label: 'whatsappPhone', dir: 'ltr' },
  { name: 'email', label: 'email', dir: 'ltr' },
  { name: 'address', label: 'address' },
  { name: 'commercial_registration_number', label: 'commercialRegistration', dir: 'ltr' },
  { name: 'trade_license_number', label: 'tradeLicense', dir: 'ltr' },
  { name: 'bank_iban', label: 'iban', dir: 'ltr' },
  { name: 'payment_terms_days', label: 'paymentTermsDays', check: wholeNumber, dir: 'ltr' },
  { name: 'credit_limit', label: 'creditLimit', check: amount, dir: 'ltr' },
]

function vendorBody(values: Record<string, string>) {
  const body: Record<string, string | number | undefined> = {}
  for (const field of VENDOR_FIELDS) body[field.name] = optional(values[field.name])
  if (body.payment_terms_days !== undefined) body.payment_terms_days = Number(body.payment_terms_days)
  return body as { name: string; payment_terms_days?: number }
}

function fetchVendors(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/vendors', {
    params: { query: { page: String(query.page), limit: String(query.limit), search: query.search || undefined, all: query.filters.all === 'true' ? 'true' : undefined } },
    signal,
  }))
}

function Payables({ vendor }: { vendor: Vendor }) {
  const [range, setRange] = useState({ from: '', to: '' })
  const totals = useLoad(() => call((signal) => client.GET('/api/v1/vendors/payables', {
    params: { query: { vendor_id: vendor.id, from: range.from || undefined, to: range.to || undefined } }, signal,
  })), [vendor.id, range.from, range.to])
  return (
    <section class="card" id="payables">
      <h2>{t('payablesOf')} <bdi>{vendorName(vendor)}</bdi></h2>
      <p>
        <label>{t('from')} <input type="date" value={range.from} onInput={(event) => setRange({ ...range, from: event.currentTarget.value })} /></label>{' '}
        <label>{t('to')} <input type="date" value={range.to} onInput={(event) => setRange({ ...range, to: event.currentTarget.value })} /></label>
      </p>
      <ErrorNote failure={totals.failure ?? null} />
      {totals.data && (
        <dl class="totals">
          <dt>{t('receivedPurchases')}</dt><dd id="total-purchases"><Amount value={totals.data.total_purchases} /></dd>
          <dt>{t('totalPaid')}</dt><dd id="total-paid"><Amount value={totals.data.total_paid} /></dd>
          <dt>{t('balanceDue')}</dt><dd id="balance-due"><Amount value={totals.data.balance_due} /></dd>
        </dl>
      )}
      <h2>{t('recordPayment')}</h2>
      <Form id="payment-form" initial={{ payment_date: today() }}
        fields={[
          { name: 'amount', label: 'amount', required: true, check: amount, dir: 'ltr' },
          { name: 'payment_method', label: 'paymentMethod', required: true },
          { name: 'payment_date', label: 'date', required: true, type: 'date' },
          { name: 'reference_number', label: 'reference', dir: 'ltr' },
          { name: 'notes', label: 'notes' },
        ]}
        submit={(values) => call((signal) => client.POST('/api/v1/vendors/payments', {
          body: { vendor_id: vendor.id, amount: values.amount.trim(), payment_method: values.payment_method.trim(), payment_date: values.payment_date,
            reference_number: optional(values.reference_number), notes: optional(values.notes) },
          signal,
        }))}
        onDone={totals.reload} />
    </section>
  )
}

function PendingRegistrations({ onDecided }: { onDecided: () => void }) {
  const pending = useLoad(() => call((signal) => client.GET('/api/v1/vendors/pending-registration', { signal })), [])
  const [reasons, setReasons] = useState<Record<string, string>>({})
  const { ask, dialog, failure } = useConfirmed()
  if (!pending.failure && !pending.data?.data.length) return null
  const done = () => { pending.reload(); onDecided() }
  return (
    <section class="card" id="registrations">
      <h2>{t('registrationsTitle')}</h2>
      <ErrorNote failure={pending.failure ?? failure ?? null} />
      <table>
        <thead><tr><th>{t('name')}</th><th>{t('email')}</th><th>{t('phone')}</th><th>{t('rejectionReason')}</th><th /></tr></thead>
        <tbody>
          {pending.data?.data.map((vendor) => (
            <tr data-key={vendor.id}>
              <td><bdi>{vendorName(vendor)}</bdi></td><td><bdi>{vendor.email ?? ''}</bdi></td><td><bdi>{vendor.phone ?? ''}</bdi></td>
              <td><input dir="auto" value={reasons[vendor.id] ?? ''} onInput={(event) => setReasons({ ...reasons, [vendor.id]: event.currentTarget.value })} /></td>
              <td class="actions">
                <button type="button" class="primary" onClick={() => ask({
                  message: t('approveRegistration', { name: vendorName(vendor) }), done,
                  act: () => call((signal) => client.PATCH('/api/v1/vendors/{id}/approve', { params: { path: { id: vendor.id } }, signal })),
                })}>{t('approve')}</button>
                <button type="button" disabled={!(reasons[vendor.id] ?? '').trim()} onClick={() => ask({
                  message: t('rejectRegistration', { name: vendorName(vendor) }), done,
                  act: () => call((signal) => client.PATCH('/api/v1/vendors/{id}/reject', { params: { path: { id: vendor.id } }, body: { reason: reasons[vendor.id].trim() }, signal })),
                })}>{t('reject')}</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {dialog}
    </section>
  )
}

export function VendorsPage() {
  const [mode, setMode] = useState<'list' | 'new' | { edit: Vendor } | { payables: Vendor }>('list')
  const [reloadKey, setReloadKey] = useState(0)
  const [notice, setNotice] = useState('')
  const done = (message: string) => { setMode('list'); setNotice(message); setReloadKey((n) => n + 1) }
  const columns: Column<Vendor>[] = [
    { key: 'vendor_code', label: 'code', cell: (row) => <bdi>{row.vendor_code ?? ''}</bdi>, csv: (row) => row.vendor_code },
    { key: 'name', label: 'name', cell: (row) => <bdi>{vendorName(row)}</bdi>, csv: (row) => row.name },
    { key: 'name_ar', label: 'nameAr', hidden: true, cell: () => null, csv: (row) => row.name_ar },
    { key: 'contact_name', label: 'contactName', cell: (row) => <bdi>{row.contact_name ?? ''}</bdi>, csv: (row) => row.contact_name },
    { key: 'phone', label: 'phone', cell: (row) => <bdi>{row.phone ?? ''}</bdi>, csv: (row) => row.phone },
    { key: 'payment_terms_days', label: 'paymentTermsDays', numeric: true, cell: (row) => row.payment_terms_days, csv: (row) => row.payment_terms_days },
    { key: 'credit_limit', label: 'creditLimit', numeric: true, cell: (row) => <Amount value={row.credit_limit} />, csv: (row) => formatAmount(row.credit_limit) },
  ]
  const edit = typeof mode === 'object' && 'edit' in mode ? mode.edit : null
  const payables = typeof mode === 'object' && 'payables' in mode ? mode.payables : null
  return (
    <div id="vendors-page">
      <div class="toolbar">
        <h1>{t('navVendors')}</h1>
        <span class="spacer" />
        <button type="button" class="primary" id="new-vendor" onClick={() => { setNotice(''); setMode('new') }}>{t('newVendor')}</button>
      </div>
      {notice && <p class="notice" id="vendors-notice">{notice}</p>}
      <PendingRegistrations onDecided={() => setReloadKey((n) => n + 1)} />
      {mode === 'new' && (
        <section class="card"><h2>{t('newVendor')}</h2>
          <Form id="vendor-form" fields={VENDOR_FIELDS}
            submit={(values) => call((signal) => client.POST('/api/v1/vendors', { body: vendorBody(values), signal }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      {edit && (
        <section class="card"><h2>{t('edit')}: <bdi>{vendorName(edit)}</bdi></h2>
          <Form id="vendor-edit-form" fields={VENDOR_FIELDS}
            initial={Object.fromEntries(VENDOR_FIELDS.map((field) => [field.name, String(edit[field.name as keyof Vendor] ?? '')]))}
            submit={(values) => call((signal) => client.PUT('/api/v1/vendors/{id}', { params: { path: { id: edit.id } }, body: vendorBody(values), signal }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      {payables && <Payables vendor={payables} />}
      <PagedTable id="vendors" columns={columns} fetchPage={fetchVendors} rowKey={(row) => row.id} reloadKey={reloadKey} csvName="vendors.csv"
        filters={[{ name: 'all', label: 'vendorsOfBranch', options: [{ value: 'true', label: t('allVendors') }] }]}
        actions={(row) => (
          <span class="actions">
            <button type="button" class="link" onClick={() => { setNotice(''); setMode({ edit: row }) }}>{t('edit')}</button>
            <button type="button" class="link payables" onClick={() => { setNotice(''); setMode({ payables: row }) }}>{t('payables')}</button>
          </span>
        )} />
    </div>
  )
}

// ---- Vendor catalogue queue

export function VendorCatalogPage() {
  const [reloadKey, setReloadKey] = useState(0)
  const [reasons, setReasons] = useState<Record<string, string>>({})
  const { ask, dialog, failure } = useConfirmed()
  const done = () => setReloadKey((n) => n + 1)
  const columns: Column<VendorItem>[] = [
    { key: 'vendor', label: 'vendor', cell: (row) => <bdi>{vendorName({ name: row.vendor_name, name_ar: row.vendor_name_ar })}</bdi>, csv: (row) => row.vendor_name },
    { key: 'item', label: 'item', cell: (row) => <bdi>{itemName({ name_en: row.item_name, name_ar: row.item_name_ar })}</bdi>, csv: (row) => row.item_name },
    { key: 'created_at', label: 'createdAt', cell: (row) => formatDateTime(row.created_at), csv: (row) => row.created_at },
    { key: 'reason', label: 'rejectionReason', cell: (row) => <input dir="auto" value={reasons[row.id] ?? ''} onInput={(event) => setReasons((r) => ({ ...r, [row.id]: event.currentTarget.value }))} /> },
  ]
  return (
    <div id="vendor-catalog-page">
      <h1>{t('navVendorCatalog')}</h1>
      <ErrorNote failure={failure} />
      <PagedTable id="vendor-items" columns={columns} searchable={false} reloadKey={reloadKey}
        fetchPage={(query) => call((signal) => client.GET('/api/v1/vendor-catalog/pending', { params: { query: { page: String(query.page), limit: String(query.limit) } }, signal }))}
        rowKey={(row) => row.id}
        actions={(row) => (
          <span class="actions">
            <button type="button" class="primary" onClick={() => ask({
              message: t('approveVendorItem'), done,
              act: () => call((signal) => client.PATCH('/api/v1/vendor-catalog/{id}/approve', { params: { path: { id: row.id } }, signal })),
            })}>{t('approve')}</button>
            <button type="button" disabled={!(reasons[row.id] ?? '').trim()} onClick={() => ask({
              message: t('rejectVendorItem'), done,
              act: () => call((signal) => client.PATCH('/api/v1/vendor-catalog/{id}/reject', { params: { path: { id: row.id } }, body: { rejection_reason: reasons[row.id].trim() }, signal })),
            })}>{t('reject')}</button>
          </span>
        )} />
      {dialog}
    </div>
  )
}

// ---- Purchase orders

interface OrderLine { code: string; quantity: string; unit_cost: string; bonus_internal: string; bonus_external: string }
const emptyLine = (): OrderLine => ({ code: '', quantity: '', unit_cost: '', bonus_internal: '', bonus_external: '' })
const lineProblem = (line: OrderLine): string | null => {
  if (!line.code.trim()) return `${t('itemCode')}: ${t('errRequired')}`
  if (!/^\d+$/.test(line.quantity.trim())) return `${t('quantityOrdered')}: ${t('errWholeNumber')}`
  if (!isAmountText(line.unit_cost.trim())) return `${t('unitCost')}: ${t('errAmount')}`
  for (const [value, label] of [[line.bonus_internal, 'bonusInternal'], [line.bonus_external, 'bonusExternal']] as const) {
    if (value.trim() && !/^\d+$/.test(value.trim())) return `${t(label)}: ${t('errWholeNumber')}`
  }
  return null
}

function useAllVendors() {
  return useLoad(() => call((signal) => client.GET('/api/v1/vendors', { params: { query: { all: 'true', limit: '200', page: '1' } }, signal })), [])
}

function NewOrderForm({ onCreated }: { onCreated: (id: string) => void }) {
  const vendors = useAllVendors()
  const locations = useLocations()
  const [head, setHead] = useState({ vendor_id: '', location_id: '', po_number: '', order_date: today(), expected_delivery_date: '', notes: '' })
  const [lines, setLines] = useState<OrderLine[]>([emptyLine()])
  const [errors, setErrors] = useState<Record<string, string>>({})
  const [failure, setFailure] = useState<Failure | null>(null)
  const [busy, setBusy] = useState(false)
  const setLine = (index: number, patch: Partial<OrderLine>) => setLines(lines.map((line, i) => (i === index ? { ...line, ...patch } : line)))

  const submit = async (event: Event) => {
    event.preventDefault()
    if (busy) return
    const found: Record<string, string> = {}
    for (const name of ['vendor_id', 'po_number', 'order_date'] as const) if (!head[name].trim()) found[name] = t('errRequired')
    lines.forEach((line, index) => { const problem = lineProblem(line); if (problem) found[`line-${index}`] = problem })
    setErrors(found); setFailure(null)
    if (Object.keys(found).length) return
    setBusy(true)
    const items: string[] = []
    for (const [index, line] of lines.entries()) {
      const item = await findItem(line.code.trim())
      if (item === null) found[`line-${index}`] = t('unknownItem')
      else if ('kind' in item) { setFailure(item); setBusy(false); return } else items[index] = item.id
    }
    if (Object.keys(found).length) { setErrors(found); setBusy(false); return }
    const result = await call((signal) => client.POST('/api/v1/purchase-orders', {
      body: {
        vendor_id: head.vendor_id, location_id: head.location_id || undefined, po_number: head.po_number.trim(), order_date: head.order_date,
        expected_delivery_date: head.expected_delivery_date || undefined, notes: optional(head.notes),
        lines: lines.map((line, index) => ({
          item_id: items[index], sku: line.code.trim(), quantity_ordered: Number(line.quantity), unit_cost: line.unit_cost.trim(),
          quantity_bonus_internal: Number(line.bonus_internal || 0), quantity_bonus_external: Number(line.bonus_external || 0),
        })),
      },
      signal,
    }))
    setBusy(false)
    if (result.ok) onCreated(result.data.id)
    else setFailure(result.failure)
  }
  const fieldError = (name: string) => errors[name] && <small class="field-error" data-field={name}>{errors[name]}</small>
  return (
    <section class="card"><h2>{t('newOrder')}</h2>
      <form id="po-form" class="form" onSubmit={submit} noValidate>
        <label class="field"><span>{t('vendor')} *</span>
          <select name="vendor_id" value={head.vendor_id} onChange={(event) => setHead({ ...head, vendor_id: event.currentTarget.value })}>
            <option value="" />
            {vendors.data?.data.map((vendor) => <option value={vendor.id}>{vendorName(vendor)}</option>)}
          </select>{fieldError('vendor_id')}
          {vendors.failure && <small class="field-error">{failureText(vendors.failure)}</small>}</label>
        <label class="field"><span>{t('location')}</span>
          <LocationSelect id="location_id" value={head.location_id} onChange={(value) => setHead({ ...head, location_id: value })} locations={locations.data?.data} blank="thisLocation" /></label>
        <label class="field"><span>{t('poNumber')} *</span>
          <input name="po_number" dir="ltr" value={head.po_number} onInput={(event) => setHead({ ...head, po_number: event.currentTarget.value })} />{fieldError('po_number')}</label>
        <label class="field"><span>{t('orderDate')} *</span>
          <input name="order_date" type="date" value={head.order_date} onInput={(event) => setHead({ ...head, order_date: event.currentTarget.value })} />{fieldError('order_date')}</label>
        <label class="field"><span>{t('expectedDelivery')}</span>
          <input name="expected_delivery_date" type="date" value={head.expected_delivery_date} onInput={(event) => setHead({ ...head, expected_delivery_date: event.currentTarget.value })} /></label>
        <label class="field"><span>{t('notes')}</span>
          <input name="notes" dir="auto" value={head.notes} onInput={(event) => setHead({ ...head, notes: event.currentTarget.value })} /></label>
        <table class="lines" id="po-lines">
          <thead><tr><th>{t('itemCode')}</th><th class="num">{t('quantityOrdered')}</th><th class="num">{t('unitCost')}</th><th class="num">{t('bonusInternal')}</th><th class="num">{t('bonusExternal')}</th><th /></tr></thead>
          <tbody>
            {lines.map((line, index) => (
              <tr data-line={index}>
                <td><input name="code" dir="ltr" value={line.code} onInput={(event) => setLine(index, { code: event.currentTarget.value })} />{fieldError(`line-${index}`)}</td>
                <td><input name="quantity_ordered" dir="ltr" inputMode="numeric" value={line.quantity} onInput={(event) => setLine(index, { quantity: event.currentTarget.value })} /></td>
                <td><input name="unit_cost" dir="ltr" inputMode="decimal" value={line.unit_cost} onInput={(event) => setLine(index, { unit_cost: event.currentTarget.value })} /></td>
                <td><input name="quantity_bonus_internal" dir="ltr" inputMode="numeric" value={line.bonus_internal} onInput={(event) => setLine(index, { bonus_internal: event.currentTarget.value })} /></td>
                <td><input name="quantity_bonus_external" dir="ltr" inputMode="numeric" value={line.bonus_external} onInput={(event) => setLine(index, { bonus_external: event.currentTarget.value })} /></td>
                <td><button type="button" class="link" onClick={() => setLines(lines.filter((_, i) => i !== index))}>{t('removeLine')}</button></td>
              </tr>
            ))}
          </tbody>
        </table>
        <button type="button" class="add-line" onClick={() => setLines([...lines, emptyLine()])}>{t('addLine')}</button>
        <ErrorNote failure={failure} id="po-form-error" />
        <div class="buttons"><button type="submit" class="primary" disabled={busy}>{busy ? t('saving') : t('save')}</button></div>
      </form>
    </section>
  )
}

function OrderDetail({ id, onBack }: { id: string; onBack: () => void }) {
  const order = useLoad(() => call((signal) => client.GET('/api/v1/purchase-orders/{id}', { params: { path: { id } }, signal })), [id])
  const [received, setReceived] = useState<Record<string, string>>({})
  const [wrong, setWrong] = useState<Record<string, boolean>>({})
  const [editing, setEditing] = useState(false)
  const { ask, dialog, failure } = useConfirmed()
  const data = order.data
  const open = data && data.status !== 'received'
  const quantityOf = (lineId: string, ordered: number) => received[lineId] ?? String(ordered)
  const receive = () => {
    if (!data) return
    const bad = Object.fromEntries(data.lines.map((line) => [line.id, !/^\d+$/.test(quantityOf(line.id, line.quantity_ordered).trim())]))
    setWrong(bad)
    if (Object.values(bad).some(Boolean)) return
    ask({
      message: t('receiveQuestion', { po: data.po_number }), done: order.reload,
      act: () => call((signal) => client.POST('/api/v1/purchase-orders/{id}/receive', {
        params: { path: { id } },
        body: { lines: data.lines.map((line) => ({ line_id: line.id, quantity_received: Number(quantityOf(line.id, line.quantity_ordered)) })) },
        signal,
      })),
    })
  }
  return (
    <div id="po-detail">
      <div class="toolbar">
        <button type="button" onClick={onBack}>{t('back')}</button>
        <h1>{t('purchaseOrder')} <bdi>{data?.po_number ?? ''}</bdi></h1>
        <span class="spacer" />
        {data && <span class={`status status-${data.status}`} id="po-status" data-status={data.status}>{codeText('status', data.status)}</span>}
      </div>
      {order.failure && <div class="error-box"><ErrorNote failure={order.failure} /><button type="button" onClick={order.reload}>{t('retry')}</button></div>}
      {data && (
        <section class="card">
          <dl class="totals">
            <dt>{t('vendor')}</dt><dd><bdi>{data.vendor_name}</bdi></dd>
            <dt>{t('orderDate')}</dt><dd>{formatDate(data.order_date)}</dd>
            <dt>{t('expectedDelivery')}</dt><dd><bdi>{data.expected_delivery_date ?? ''}</bdi></dd>
            <dt>{t('invoiceNumber')}</dt><dd><bdi>{data.invoice_number ?? ''}</bdi></dd>
            <dt>{t('total')}</dt><dd><Amount value={data.total_amount} /></dd>
            {data.received_at && <><dt>{t('receivedAt')}</dt><dd>{formatDateTime(data.received_at)}</dd></>}
          </dl>
          {open && <button type="button" id="edit-po" onClick={() => setEditing(!editing)}>{t('edit')}</button>}
          {open && editing && (
            <Form id="po-edit-form"
              initial={{ po_number: data.po_number, order_date: data.order_date, expected_delivery_date: data.expected_delivery_date ?? '', notes: data.notes ?? '',
                invoice_number: data.invoice_number ?? '', invoice_date: data.invoice_date ?? '' }}
              fields={[
                { name: 'po_number', label: 'poNumber', required: true, dir: 'ltr' },
                { name: 'order_date', label: 'orderDate', required: true, type: 'date' },
                { name: 'expected_delivery_date', label: 'expectedDelivery', type: 'date' },
                { name: 'invoice_number', label: 'invoiceNumber', dir: 'ltr' },
                { name: 'invoice_date', label: 'invoiceDate', type: 'date' },
                { name: 'notes', label: 'notes' },
              ]}
              submit={(values) => call((signal) => client.PUT('/api/v1/purchase-orders/{id}', {
                params: { path: { id } },
                body: { po_number: values.po_number.trim(), order_date: values.order_date, expected_delivery_date: optional(values.expected_delivery_date),
                  invoice_number: optional(values.invoice_number), invoice_date: optional(values.invoice_date), notes: optional(values.notes) },
                signal,
              }))}
              onDone={() => { setEditing(false); order.reload() }} />
          )}
        </section>
      )}
      {data && (
        <section class="card" id="po-receive">
          <table>
            <thead><tr>
              <th>{t('item')}</th><th class="num">{t('quantityOrdered')}</th><th class="num">{t('unitCost')}</th><th class="num">{t('lineTotal')}</th>
              <th class="num">{t('bonusInternal')}</th><th class="num">{t('bonusExternal')}</th><th class="num">{t('quantityReceived')}</th><th class="num">{t('effectiveCost')}</th>
            </tr></thead>
            <tbody>
              {data.lines.map((line) => (
                <tr data-key={line.id}>
                  <td><bdi>{line.sku}</bdi> <bdi>{itemName(line)}</bdi></td>
                  <td class="num">{line.quantity_ordered}</td>
                  <td class="num"><Amount value={line.unit_cost} /></td>
                  <td class="num"><Amount value={line.line_total} /></td>
                  <td class="num">{line.quantity_bonus_internal}</td>
                  <td class="num">{line.quantity_bonus_external}</td>
                  <td class="num">{open
                    ? <><input name="quantity_received" dir="ltr" inputMode="numeric" size={6} value={quantityOf(line.id, line.quantity_ordered)}
                        aria-invalid={wrong[line.id] ? 'true' : undefined}
                        onInput={(event) => setReceived({ ...received, [line.id]: event.currentTarget.value })} />
                      {wrong[line.id] && <small class="field-error">{t('errWholeNumber')}</small>}</>
                    : line.quantity_received ?? ''}</td>
                  <td class="num"><Amount value={line.effective_unit_cost} /></td>
                </tr>
              ))}
            </tbody>
          </table>
          <ErrorNote failure={failure} id="receive-error" />
          {open && <div class="buttons"><button type="button" class="primary" id="receive-po" onClick={receive}>{t('receive')}</button></div>}
          <p class="muted">{t('bonusHelp')}</p>
        </section>
      )}
      {dialog}
    </div>
  )
}

function fetchOrders(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/purchase-orders', {
    params: { query: { page: String(query.page), limit: String(query.limit), status: query.filters.status || undefined, vendor_id: query.filters.vendor_id || undefined } },
    signal,
  }))
}

export function PurchaseOrdersPage() {
  const vendors = useAllVendors()
  const [opened, setOpened] = useState<string | null>(null)
  const [creating, setCreating] = useState(false)
  if (opened) return <OrderDetail id={opened} onBack={() => setOpened(null)} />
  const columns: Column<PurchaseOrder>[] = [
    { key: 'po_number', label: 'poNumber', cell: (row) => <bdi>{row.po_number}</bdi>, csv: (row) => row.po_number },
    { key: 'vendor_name', label: 'vendor', cell: (row) => <bdi>{row.vendor_name}</bdi>, csv: (row) => row.vendor_name },
    { key: 'order_date', label: 'orderDate', cell: (row) => formatDate(row.order_date), csv: (row) => row.order_date },
    { key: 'status', label: 'status', cell: (row) => <span class={`status status-${row.status}`}>{codeText('status', row.status)}</span>, csv: (row) => row.status },
    { key: 'total_amount', label: 'total', numeric: true, cell: (row) => <Amount value={row.total_amount} />, csv: (row) => formatAmount(row.total_amount) },
    { key: 'received_at', label: 'receivedAt', cell: (row) => formatDateTime(row.received_at), csv: (row) => row.received_at },
  ]
  return (
    <div id="po-page">
      <div class="toolbar">
        <h1>{t('navPurchaseOrders')}</h1>
        <span class="spacer" />
        <button type="button" class="primary" id="new-po" onClick={() => setCreating(!creating)}>{t('newOrder')}</button>
      </div>
      {creating && <NewOrderForm onCreated={(id) => { setCreating(false); setOpened(id) }} />}
      <PagedTable id="purchase-orders" columns={columns} fetchPage={fetchOrders} rowKey={(row) => row.id} searchable={false} csvName="purchase-orders.csv"
        filters={[
          { name: 'status', label: 'status', options: ['draft', 'received'].map((status) => ({ value: status, label: status })) },
          { name: 'vendor_id', label: 'vendor', options: vendors.data?.data.map((vendor) => ({ value: vendor.id, label: vendorName(vendor) })) ?? [] },
        ]}
        actions={(row) => <button type="button" class="link open-po" onClick={() => setOpened(row.id)}>{t('openRecord')}</button>} />
    </div>
  )
}

