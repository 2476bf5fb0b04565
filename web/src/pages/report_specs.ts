// The reports the dashboard offers: what each asks the server, the columns it shows and
// downloads, and the bars of its chart.
import { call, client, type Result } from '../api'
import { codeText, localName, type CodeKind, type TextKey } from '../lib/i18n'
import { formatAmount } from '../lib/amount'

export type Cell = string | number | null | undefined
export type ReportRow = Record<string, Cell>

export interface ReportColumn {
  key: string
  label: TextKey
  kind?: 'amount' | 'number' | 'date'
  // A code the server uses, shown in words (the CSV keeps the code).
  code?: CodeKind
}

export interface ReportData {
  rows: ReportRow[]
  facts: [TextKey, Cell, 'amount' | 'number'][]
}

export interface ReportSpec {
  id: string
  label: TextKey
  dates: boolean
  columns: ReportColumn[]
  // The bars of the chart: a row's name and the value it draws.
  chart?: { name: string; value: string; label: TextKey; code?: CodeKind }
  load: (from: string, to: string) => Promise<Result<ReportData>>
}

const named = localName

async function mapped<T>(result: Promise<Result<T>>, map: (data: T) => ReportData): Promise<Result<ReportData>> {
  const done = await result
  return done.ok ? { ok: true, data: map(done.data), status: done.status } : done
}

export const REPORTS: ReportSpec[] = [
  {
    id: 'sales', label: 'reportSales', dates: true,
    columns: [{ key: 'payment_method', label: 'paymentMethod', code: 'payment' }, { key: 'count', label: 'receipts', kind: 'number' }, { key: 'total', label: 'total', kind: 'amount' }],
    chart: { name: 'payment_method', value: 'total', label: 'total', code: 'payment' },
    load: (from, to) => mapped(call((signal) => client.GET('/api/v1/reports/sales', { params: { query: { date_from: from, date_to: to } }, signal })), (data) => ({
      rows: data.payment_breakdown,
      facts: [['totalSales', data.total_sales, 'amount'], ['receipts', data.transaction_count, 'number'], ['totalVoided', data.total_voided, 'amount'],
        ['voidedCount', data.voided_count, 'number'], ['returnsTotal', data.returns_total, 'amount']],
    })),
  },
  {
    id: 'cashier-performance', label: 'reportCashiers', dates: true,
    columns: [{ key: 'name', label: 'name' }, { key: 'transaction_count', label: 'receipts', kind: 'number' }, { key: 'total_sales', label: 'totalSales', kind: 'amount' },
      { key: 'void_count', label: 'voidedCount', kind: 'number' }, { key: 'voided_amount', label: 'totalVoided', kind: 'amount' }],
    chart: { name: 'name', value: 'total_sales', label: 'totalSales' },
    load: (from, to) => mapped(call((signal) => client.GET('/api/v1/reports/cashier-performance', { params: { query: { date_from: from, date_to: to } }, signal })), (data) => ({
      rows: data.data.map((row) => ({ ...row, name: named(row.full_name_en, row.full_name_ar, row.username) })), facts: [],
    })),
  },
  {
    id: 'reconciliation', label: 'reportSessions', dates: true,
    columns: [{ key: 'cashier', label: 'cashier' }, { key: 'opened_at', label: 'openedAt', kind: 'date' }, { key: 'closed_at', label: 'closedAt', kind: 'date' },
      { key: 'status', label: 'status', code: 'status' }, { key: 'opening_cash', label: 'openingCash', kind: 'amount' }, { key: 'expected_cash', label: 'expectedCash', kind: 'amount' },
      { key: 'closing_cash', label: 'closingCash', kind: 'amount' }, { key: 'cash_difference', label: 'cashDifference', kind: 'amount' }],
    load: (from, to) => mapped(call((signal) => client.GET('/api/v1/reports/reconciliation', { params: { query: { date_from: from, date_to: to } }, signal })), (data) => ({
      rows: data.data.map((row) => ({ ...row, cashier: named(row.cashier_name, row.cashier_name_ar, row.username) })), facts: [],
    })),
  },
  {
    id: 'inventory', label: 'reportInventory', dates: false,
    columns: [{ key: 'internal_code', label: 'code' }, { key: 'name', label: 'name' }, { key: 'quantity_on_hand', label: 'onHand', kind: 'number' },
      { key: 'quantity_sold', label: 'sold', kind: 'number' }, { key: 'selling_price', label: 'price', kind: 'amount' }, { key: 'stock_value', label: 'stockValue', kind: 'amount' }],
    load: () => mapped(call((signal) => client.GET('/api/v1/reports/inventory', { signal })), (data) => ({
      rows: data.data.map((row) => ({ ...row, name: named(row.name_en, row.name_ar) })),
      facts: [['totalItems', data.total_items, 'number'], ['stockValue', data.total_stock_value, 'amount']],
    })),
  },
  {
    id: 'defective-by-vendor', label: 'reportDefectiveVendors', dates: true,
    columns: [{ key: 'name', label: 'vendor' }, { key: 'total_returns', label: 'returnsCount', kind: 'number' }, { key: 'defective_count', label: 'defectiveCount', kind: 'number' },
      { key: 'defective_qty', label: 'defectiveQty', kind: 'number' }],
    chart: { name: 'name', value: 'defective_qty', label: 'defectiveQty' },
    load: (from, to) => mapped(call((signal) => client.GET('/api/v1/reports/defective-by-vendor', { params: { query: { date_from: from, date_to: to } }, signal })), (data) => ({
      rows: data.data.map((row) => ({ ...row, name: named(row.vendor_name, row.vendor_name_ar) })), facts: [],
    })),
  },
  {
    id: 'defective-by-employee', label: 'reportDefectiveStaff', dates: true,
    columns: [{ key: 'name', label: 'name' }, { key: 'total_returns', label: 'returnsCount', kind: 'number' }, { key: 'defective_count', label: 'defectiveCount', kind: 'number' },
      { key: 'defective_qty', label: 'defectiveQty', kind: 'number' }],
    chart: { name: 'name', value: 'defective_qty', label: 'defectiveQty' },
    load: (from, to) => mapped(call((signal) => client.GET('/api/v1/reports/defective-by-employee', { params: { query: { date_from: from, date_to: to } }, signal })), (data) => ({
      rows: data.data.map((row) => ({ ...row, name: named(row.full_name_en, row.full_name_ar, row.username) })), facts: [],
    })),
  },
]

// The chart's values only: the bars' heights need numbers, the figures shown stay the API's text.
export function chartSeries(rows: ReportRow[], chart: { name: string; value: string; code?: CodeKind }): { names: string[]; values: number[] } {
  const names = rows.map((row) => (chart.code ? codeText(chart.code, String(row[chart.name] ?? '')) : String(row[chart.name] ?? '')))
  const values = rows.map((row) => {
    const value = Number(row[chart.value])
    return Number.isFinite(value) ? value : 0
  })
  return { names, values }
}

export function reportCsv(spec: ReportSpec, data: ReportData): { header: string[]; rows: Cell[][] } {
  // Amounts as the screen shows them: the server's decimal text with its three decimals ("5.800").
  return {
    header: spec.columns.map((column) => column.key),
    rows: data.rows.map((row) => spec.columns.map((column) => (column.kind === 'amount' ? formatAmount(row[column.key]) : row[column.key]))),
  }
}
