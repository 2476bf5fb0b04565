// WhatsApp campaigns to members: list, create as a draft, look at one, and send it after a
// confirmation (a campaign is sent once).
import { useState } from 'preact/hooks'
import { call, client, failureText, type Failure } from '../api'
import type { components, operations } from '../api/schema'
import { ConfirmDialog, ErrorNote, Form, useLoad, type FieldSpec } from '../components/ui'
import { formatDateTime, t, type TextKey } from '../lib/i18n'

export type Campaign = components['schemas']['Campaign']
export type NewCampaign = NonNullable<operations['CreateCampaign']['requestBody']>['content']['application/json']

export const AUDIENCES: { value: string; label: TextKey }[] = [
  { value: 'all_members', label: 'audienceAll' },
  { value: 'active_members', label: 'audienceActive' },
]

const CAMPAIGN_FIELDS: FieldSpec[] = [
  { name: 'name', label: 'campaignName', required: true },
  { name: 'template_name', label: 'templateName', required: true, dir: 'ltr', check: (v) => (/^[a-z0-9_]+$/.test(v) ? null : 'errTemplateName') },
  { name: 'target_audience', label: 'audience', required: true, dir: 'ltr' },
  { name: 'scheduled_at', label: 'scheduledAt', dir: 'ltr' },
]

export function campaignBody(values: Record<string, string>): NewCampaign {
  const text = (name: string) => (values[name] ?? '').trim()
  const body: NewCampaign = { name: text('name'), template_name: text('template_name'), target_audience: text('target_audience') }
  if (text('scheduled_at')) body.scheduled_at = text('scheduled_at')
  return body
}

const audienceText = (value: string) => {
  const known = AUDIENCES.find((audience) => audience.value === value)
  return known ? t(known.label) : value
}
const statusText = (status: string) => (status === 'sent' ? t('campaignSent') : status === 'draft' ? t('draft') : status)

function CampaignDetail({ id, onChanged, onClose }: { id: string; onChanged: () => void; onClose: () => void }) {
  const detail = useLoad(() => call((signal) => client.GET('/api/v1/whatsapp/campaigns/{id}', { params: { path: { id } }, signal })), [id])
  const [asking, setAsking] = useState(false)
  const [failure, setFailure] = useState<Failure | null>(null)
  const [outcome, setOutcome] = useState('')
  const campaign = detail.data
  const send = async () => {
    setFailure(null)
    const result = await call((signal) => client.POST('/api/v1/whatsapp/campaigns/{id}/send', { params: { path: { id } }, signal }))
    if (!result.ok) return setFailure(result.failure)
    setOutcome(t('campaignOutcome', { sent: result.data.sent_count, failed: result.data.failed_count }))
    detail.reload()
    onChanged()
  }
  return (
    <section class="card" id="campaign-detail">
      <div class="toolbar"><h2>{campaign ? <bdi>{campaign.name}</bdi> : t('loading')}</h2><span class="spacer" />
        <button type="button" onClick={onClose}>{t('close')}</button></div>
      <ErrorNote failure={detail.failure ?? null} />
      {campaign && (
        <dl class="facts">
          <dt>{t('templateName')}</dt><dd><bdi>{campaign.template_name}</bdi></dd>
          <dt>{t('audience')}</dt><dd>{audienceText(campaign.target_audience)}</dd>
          <dt>{t('status')}</dt><dd>{statusText(campaign.status)}</dd>
          <dt>{t('scheduledAt')}</dt><dd><bdi>{campaign.scheduled_at || '—'}</bdi></dd>
          <dt>{t('messagesSent')}</dt><dd>{campaign.sent_count}</dd>
          <dt>{t('messagesFailed')}</dt><dd>{campaign.failed_count}</dd>
          <dt>{t('createdAt')}</dt><dd>{formatDateTime(campaign.created_at.replace(' ', 'T') + 'Z')}</dd>
        </dl>
      )}
      {outcome && <p class="notice" id="campaign-outcome">{outcome}</p>}
      {failure && <p class="error" role="alert">{failureText(failure)}</p>}
      {campaign?.status === 'draft' && <button type="button" class="danger" id="campaign-send" onClick={() => setAsking(true)}>{t('sendCampaign')}</button>}
      {asking && campaign && (
        <ConfirmDialog message={t('sendCampaignAsk', { name: campaign.name, audience: audienceText(campaign.target_audience) })}
          onAnswer={(yes) => { setAsking(false); if (yes) void send() }} />
      )}
    </section>
  )
}

const LIMIT = 50

export function CampaignsPage() {
  const [page, setPage] = useState(1)
  const [round, setRound] = useState(0)
  const [adding, setAdding] = useState(false)
  const [chosen, setChosen] = useState<string | null>(null)
  const [notice, setNotice] = useState('')
  const list = useLoad(() => call((signal) => client.GET('/api/v1/whatsapp/campaigns', {
    params: { query: { page: String(page), limit: String(LIMIT) } }, signal,
  })), [page, round])
  const rows = list.data?.data ?? []
  return (
    <div id="campaigns-page">
      <div class="toolbar"><h1>{t('navCampaigns')}</h1><span class="spacer" />
        <button type="button" class="primary" id="new-campaign" onClick={() => { setNotice(''); setAdding(true) }}>{t('newCampaign')}</button></div>
      {notice && <p class="notice" id="campaigns-notice">{notice}</p>}
      {adding && (
        <section class="card"><h2>{t('newCampaign')}</h2>
          <p class="muted">{t('audienceHelp')}</p>
          <Form id="campaign-form" fields={CAMPAIGN_FIELDS} initial={{ target_audience: 'all_members' }}
            submit={(values) => call((signal) => client.POST('/api/v1/whatsapp/campaigns', { body: campaignBody(values), signal }))}
            onDone={() => { setAdding(false); setNotice(t('campaignCreated')); setRound((n) => n + 1) }} />
        </section>
      )}
      {chosen && <CampaignDetail id={chosen} onChanged={() => setRound((n) => n + 1)} onClose={() => setChosen(null)} />}
      <ErrorNote failure={list.failure ?? null} />
      <div class="table-wrap">
        <table id="campaigns">
          <thead><tr><th>{t('campaignName')}</th><th>{t('templateName')}</th><th>{t('audience')}</th><th>{t('status')}</th>
            <th class="num">{t('messagesSent')}</th><th class="num">{t('messagesFailed')}</th><th /></tr></thead>
          <tbody>{rows.map((row) => (
            <tr key={row.id} data-key={row.id}>
              <td><bdi>{row.name}</bdi></td><td><bdi>{row.template_name}</bdi></td><td>{audienceText(row.target_audience)}</td>
              <td>{statusText(row.status)}</td><td class="num">{row.sent_count}</td><td class="num">{row.failed_count}</td>
              <td><button type="button" class="link" onClick={() => setChosen(row.id)}>{t('details')}</button></td>
            </tr>
          ))}</tbody>
        </table>
      </div>
      {list.data && rows.length === 0 && <p class="muted">{t('noRows')}</p>}
      <div class="pager">
        <button type="button" disabled={page <= 1} onClick={() => setPage((n) => n - 1)}>{t('previous')}</button>
        <span class="page-of">{page}</span>
        <button type="button" disabled={rows.length < LIMIT} onClick={() => setPage((n) => n + 1)}>{t('next')}</button>
      </div>
    </div>
  )
}
