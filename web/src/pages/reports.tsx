// The store's reports: one at a time, on request (the server allows only a few report calls in
// a burst), each shown as a table with a chart, downloadable as CSV and printable on A4 in the
// page's language and direction.
import { useEffect, useRef, useState } from 'preact/hooks'
import { type Failure } from '../api'
import { Amount, ErrorNote, PrintView } from '../components/ui'
import { formatAmount } from '../lib/amount'
import { downloadCsv } from '../lib/csv'
import UPlot from '../lib/chart'
import { codeText, formatDateTime, t } from '../lib/i18n'
import { REPORTS, chartSeries, reportCsv, type ReportColumn, type ReportData, type ReportRow, type ReportSpec } from './report_specs'

function cellText(row: ReportRow, column: ReportColumn): string {
  const value = row[column.key]
  if (value === null || value === undefined) return ''
  if (column.kind === 'amount') return formatAmount(value)
  if (column.kind === 'date') return formatDateTime(String(value))
  if (column.code) return codeText(column.code, String(value))
  return String(value)
}

function Chart({ rows, chart }: { rows: ReportRow[]; chart: NonNullable<ReportSpec['chart']> }) {
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => {
    let plot: { destroy: () => void } | null = null
    const { names, values } = chartSeries(rows, chart)
    if (box.current) {
      const width = Math.min(760, box.current.clientWidth || 760)
      plot = new UPlot({
        width, height: 260,
        // Bars start from zero, so their heights compare.
        scales: { x: { time: false, range: [-0.5, Math.max(0.5, names.length - 0.5)] }, y: { range: (_u: unknown, min: number, max: number) => [Math.min(0, min), Math.max(0, max) || 1] } },
        axes: [{ values: (_u: unknown, ticks: number[]) => ticks.map((tick) => names[tick] ?? ''), incrs: [1] }, {}],
        series: [{}, { label: t(chart.label), fill: 'rgba(40,110,180,0.6)', stroke: '#286eb4', paths: UPlot.paths.bars!({ size: [0.6, 80] }), points: { show: false } }],
        legend: { show: false },
      }, [names.map((_, i) => i), values], box.current)
    }
    return () => { plot?.destroy() }
  }, [rows, chart])
  return <div class="chart" id="report-chart" ref={box} dir="ltr" aria-label={t(chart.label)} />
}

function ReportTable({ spec, data }: { spec: ReportSpec; data: ReportData }) {
  return <>
    {data.facts.length > 0 && (
      <dl class="facts" id="report-facts">
        {data.facts.map(([label, value, kind]) => <><dt>{t(label)}</dt><dd>{kind === 'amount' ? <Amount value={value} /> : <bdi>{value ?? ''}</bdi>}</dd></>)}
      </dl>
    )}
    <div class="table-wrap">
      <table id="report-table">
        <thead><tr>{spec.columns.map((column) => <th class={column.kind && column.kind !== 'date' ? 'num' : ''}>{t(column.label)}</th>)}</tr></thead>
        <tbody>{data.rows.map((row) => (
          <tr>{spec.columns.map((column) => <td class={column.kind && column.kind !== 'date' ? 'num' : ''}><bdi>{cellText(row, column)}</bdi></td>)}</tr>
        ))}</tbody>
      </table>
    </div>
    {data.rows.length === 0 && <p class="muted">{t('noRows')}</p>}
  </>
}

function monthStart(): string {
  const now = new Date()
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-01`
}

export function ReportsPage() {
  const [chosen, setChosen] = useState(REPORTS[0].id)
  const [from, setFrom] = useState(monthStart())
  const [to, setTo] = useState(new Date().toISOString().slice(0, 10))
  const [shown, setShown] = useState<{ spec: ReportSpec; data: ReportData; from: string; to: string } | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  const [busy, setBusy] = useState(false)
  const [printing, setPrinting] = useState(false)
  const spec = REPORTS.find((report) => report.id === chosen)!

  const run = async (event: Event) => {
    event.preventDefault()
    if (busy) return
    setBusy(true)
    setFailure(null)
    const result = await spec.load(from, to)
    setBusy(false)
    if (result.ok) setShown({ spec, data: result.data, from, to })
    else setFailure(result.failure)
  }
  const download = () => {
    if (!shown) return
    const { header, rows } = reportCsv(shown.spec, shown.data)
    downloadCsv(`${shown.spec.id}${shown.spec.dates ? `_${shown.from}_${shown.to}` : ''}.csv`, header, rows)
  }
  const title = shown ? `${t(shown.spec.label)}${shown.spec.dates ? ` \u2066${shown.from} – ${shown.to}\u2069` : ''}` : ''
  if (shown && printing) {
    return (
      <PrintView title={title} onClose={() => setPrinting(false)}>
        <ReportTable spec={shown.spec} data={shown.data} />
      </PrintView>
    )
  }
  return (
    <div id="reports-page">
      <h1>{t('navReports')}</h1>
      <form class="toolbar" id="report-form" onSubmit={run}>
        <label>{t('report')} <select id="report-kind" value={chosen} onChange={(event) => setChosen(event.currentTarget.value)}>
          {REPORTS.map((report) => <option value={report.id}>{t(report.label)}</option>)}
        </select></label>
        {spec.dates && <>
          <label>{t('from')} <input type="date" id="report-from" required value={from} onInput={(event) => setFrom(event.currentTarget.value)} /></label>
          <label>{t('to')} <input type="date" id="report-to" required value={to} onInput={(event) => setTo(event.currentTarget.value)} /></label>
        </>}
        <button type="submit" class="primary" id="report-run" disabled={busy}>{busy ? t('loading') : t('runReport')}</button>
        <span class="spacer" />
        {shown && <button type="button" id="report-csv" onClick={download}>{t('exportCsv')}</button>}
        {shown && <button type="button" id="report-print" onClick={() => setPrinting(true)}>{t('print')}</button>}
      </form>
      {failure && (failure.kind === 'rate'
        ? <p class="error" role="alert" id="report-error">{t('reportRateLimited')}</p>
        : <ErrorNote failure={failure} id="report-error" />)}
      {shown && (
        <section class="card" id="report">
          <h2>{title}</h2>
          {shown.spec.chart && shown.data.rows.length > 0 && <Chart rows={shown.data.rows} chart={shown.spec.chart} />}
          <ReportTable spec={shown.spec} data={shown.data} />
        </section>
      )}
    </div>
  )
}
