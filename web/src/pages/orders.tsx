// Online orders moved along while they are prepared and sent, and the search of returns by
// receipt, box number or barcode.
import { useState } from 'preact/hooks'
import { call, client } from '../api'
import type { components } from '../api/schema'
import { Amount, ConfirmDialog, ErrorNote, PagedTable, type Column, type PageQuery } from '../components/ui'
import { formatAmount } from '../lib/amount'
import { codeText, formatDateTime, t, type TextKey } from '../lib/i18n'
import { itemName } from './items'
import type { Failure } from '../api'

type OnlineOrder = components['schemas']['OnlineOrderRow']
type ReturnRow = components['schemas']['ReturnRow']
type OrderStatus = 'preparing' | 'ready' | 'dispatched' | 'completed' | 'cancelled'

const STATUSES: { value: OrderStatus; label: TextKey }[] = [
  { value: 'preparing', label: 'orderPreparing' }, { value: 'ready', label: 'orderReady' }, { value: 'dispatched', label: 'orderDispatched' },
  { value: 'completed', label: 'orderCompleted' }, { value: 'cancelled', label: 'orderCancelled' },
]
const statusLabel = (value: string) => { const known = STATUSES.find((status) => status.value === value); return known ? t(known.label) : value }

function fetchOrders(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/online-orders', {
    params: { query: { page: String(query.page), limit: String(query.limit), status: query.filters.status || undefined } }, signal,
  }))
}

export function OnlineOrdersPage() {
  const [reloadKey, setReloadKey] = useState(0)
  const [asking, setAsking] = useState<{ order: OnlineOrder; status: OrderStatus } | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  const move = async (order: OnlineOrder, status: OrderStatus) => {
    setFailure(null)
    const result = await call((signal) => client.PATCH('/api/v1/online-orders/{id}', { params: { path: { id: order.id } }, body: { status }, signal }))
    if (result.ok) setReloadKey((n) => n + 1)
    else setFailure(result.failure)
  }
  const columns: Column<OnlineOrder>[] = [
    { key: 'order_number', label: 'orderNumber', cell: (row) => <bdi>{row.order_number ?? ''}</bdi>, csv: (row) => row.order_number },
    { key: 'customer_name', label: 'customer', cell: (row) => <bdi>{row.customer_name ?? ''}</bdi>, csv: (row) => row.customer_name },
    { key: 'customer_phone', label: 'phone', cell: (row) => <bdi>{row.customer_phone ?? ''}</bdi>, csv: (row) => row.customer_phone },
    { key: 'total_amount', label: 'total', numeric: true, cell: (row) => <Amount value={row.total_amount} />, csv: (row) => formatAmount(row.total_amount) },
    { key: 'created_at', label: 'createdAt', cell: (row) => formatDateTime(row.created_at), csv: (row) => row.created_at },
    { key: 'status', label: 'status', cell: (row) => <span class={`status status-${row.status}`}>{statusLabel(row.status)}</span>, csv: (row) => row.status },
  ]
  return (
    <div id="orders-page">
      <h1>{t('navOnlineOrders')}</h1>
      <ErrorNote failure={failure} id="orders-error" />
      <PagedTable id="online-orders" columns={columns} fetchPage={fetchOrders} rowKey={(row) => row.id} reloadKey={reloadKey} searchable={false}
        csvName="online-orders.csv"
        filters={[{ name: 'status', label: 'status', options: STATUSES.map((status) => ({ value: status.value, label: t(status.label) })) }]}
        actions={(row) => (
          <select aria-label={t('moveOrder')} class="move-order" value=""
            onChange={(event) => {
              const status = event.currentTarget.value as OrderStatus
              event.currentTarget.value = ''
              if (!status) return
              if (status === 'cancelled') setAsking({ order: row, status })
              else void move(row, status)
            }}>
            <option value="">{t('moveOrder')}</option>
            {STATUSES.filter((status) => status.value !== row.status).map((status) => <option value={status.value}>{t(status.label)}</option>)}
          </select>
        )} />
      {asking && <ConfirmDialog message={t('cancelOrderQuestion', { order: asking.order.order_number ?? '' })}
        onAnswer={(yes) => { const chosen = asking; setAsking(null); if (yes) void move(chosen.order, chosen.status) }} />}
    </div>
  )
}

export function ReturnsPage() {
  const [typed, setTyped] = useState({ receipt: '', box_number: '', sku: '' })
  const [criteria, setCriteria] = useState(typed)
  const [round, setRound] = useState(0)
  const columns: Column<ReturnRow>[] = [
    { key: 'return_date', label: 'date', cell: (row) => formatDateTime(row.return_date), csv: (row) => row.return_date },
    { key: 'sku', label: 'barcode', cell: (row) => <bdi>{row.sku}</bdi>, csv: (row) => row.sku },
    { key: 'name', label: 'item', cell: (row) => <bdi>{itemName(row)}</bdi>, csv: (row) => row.name_en },
    { key: 'quantity', label: 'quantity', numeric: true, cell: (row) => row.quantity, csv: (row) => row.quantity },
    { key: 'resolution', label: 'resolution', cell: (row) => codeText('resolution', row.resolution), csv: (row) => row.resolution },
    { key: 'refund_amount', label: 'refund', numeric: true, cell: (row) => <Amount value={row.refund_amount} />, csv: (row) => formatAmount(row.refund_amount) },
    { key: 'is_defective', label: 'defective', cell: (row) => (row.is_defective ? t('yes') : t('no')), csv: (row) => row.is_defective },
    { key: 'reason', label: 'reason', cell: (row) => <bdi>{row.reason}</bdi>, csv: (row) => row.reason },
  ]
  return (
    <div id="returns-page">
      <h1>{t('navReturns')}</h1>
      <form class="toolbar" id="returns-search" onSubmit={(event) => { event.preventDefault(); setCriteria({ ...typed }); setRound((n) => n + 1) }}>
        {(['receipt', 'box_number', 'sku'] as const).map((name) => (
          <input name={name} dir="ltr" placeholder={t(name === 'receipt' ? 'receiptNumber' : name === 'box_number' ? 'boxNumber' : 'barcode')}
            aria-label={t(name === 'receipt' ? 'receiptNumber' : name === 'box_number' ? 'boxNumber' : 'barcode')}
            value={typed[name]} onInput={(event) => setTyped({ ...typed, [name]: event.currentTarget.value })} />
        ))}
        <button type="submit" class="primary">{t('search')}</button>
      </form>
      <PagedTable id="returns" columns={columns} rowKey={(row) => row.id} reloadKey={round} searchable={false} csvName="returns.csv"
        fetchPage={async (query) => {
          const result = await call((signal) => client.GET('/api/v1/returns/search', {
            params: { query: { page: String(query.page), limit: String(query.limit), receipt: criteria.receipt.trim() || undefined,
              box_number: criteria.box_number.trim() || undefined, sku: criteria.sku.trim() || undefined } },
            signal,
          }))
          if (!result.ok) return result
          // No total comes back: one page more is offered while pages come full.
          const rows = result.data.data
          return { ...result, data: { data: rows, total: (query.page - 1) * query.limit + rows.length + (rows.length === query.limit ? 1 : 0) } }
        }} />
    </div>
  )
}
