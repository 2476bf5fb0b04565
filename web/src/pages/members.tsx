// The member register: search, register and edit members, and the queue of IBANs members
// submitted, each verified or rejected by staff after a confirmation.
import { useState } from 'preact/hooks'
import { call, client, failureText, type Failure } from '../api'
import type { components } from '../api/schema'
import { Amount, ConfirmDialog, ErrorNote, Form, PagedTable, useLoad, type Column, type FieldSpec, type PageQuery } from '../components/ui'
import { isAmountText } from '../lib/amount'
import { formatDateTime, lang, t } from '../lib/i18n'
import { allowed } from '../lib/nav'

type Member = components['schemas']['BoxNumber']

export function memberName(row: Partial<Member>): string {
  const arabic = [row.first_name_ar, row.second_name_ar, row.third_name_ar, row.last_name_ar].filter(Boolean).join(' ')
  const english = [row.first_name_en, row.last_name_en].filter(Boolean).join(' ')
  return (lang() === 'ar' ? arabic || english : english || arabic)
}

const NAME_FIELDS: FieldSpec[] = [
  { name: 'first_name_ar', label: 'firstNameAr', required: true, dir: 'rtl' },
  { name: 'second_name_ar', label: 'secondNameAr', required: true, dir: 'rtl' },
  { name: 'third_name_ar', label: 'thirdNameAr', required: true, dir: 'rtl' },
  { name: 'last_name_ar', label: 'lastNameAr', required: true, dir: 'rtl' },
  { name: 'first_name_en', label: 'firstNameEn', dir: 'ltr' },
  { name: 'last_name_en', label: 'lastNameEn', dir: 'ltr' },
  { name: 'civil_id', label: 'civilId', required: true, dir: 'ltr' },
  { name: 'phone', label: 'phone', required: true, dir: 'ltr' },
  { name: 'email', label: 'email', dir: 'ltr' },
]

export const NEW_MEMBER_FIELDS: FieldSpec[] = [
  { name: 'box_number', label: 'memberNumber', required: true, dir: 'ltr', check: (v) => (/^\d+$/.test(v) && Number(v) > 0 ? null : 'errWholeNumber') },
  ...NAME_FIELDS,
  { name: 'initial_contribution', label: 'initialContribution', dir: 'ltr', check: (v) => (isAmountText(v) ? null : 'errAmount') },
  { name: 'joined_date', label: 'joinedDate', type: 'date', dir: 'ltr' },
]

// The body of a new member or of an edit: empty optional texts are left out.
export function memberBody(values: Record<string, string>, fields: FieldSpec[]): Record<string, string | number> {
  const body: Record<string, string | number> = {}
  for (const field of fields) {
    const value = (values[field.name] ?? '').trim()
    if (!value) continue
    body[field.name] = field.name === 'box_number' ? Number(value) : value
  }
  return body
}

function fetchMembers(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/box-numbers', {
    params: { query: { page: String(query.page), limit: String(query.limit), search: query.search || undefined } }, signal,
  }))
}

function MemberDetail({ id, onClose }: { id: string; onClose: () => void }) {
  const member = useLoad(() => call((signal) => client.GET('/api/v1/box-numbers/{id}', { params: { path: { id } }, signal })), [id])
  const row = member.data
  return (
    <section class="card" id="member-detail">
      <div class="toolbar"><h2>{row ? <bdi>{memberName(row)}</bdi> : t('loading')}</h2><span class="spacer" />
        <button type="button" onClick={onClose}>{t('close')}</button></div>
      <ErrorNote failure={member.failure ?? null} />
      {row && (
        <dl class="facts">
          <dt>{t('memberNumber')}</dt><dd><bdi>{row.box_number}</bdi></dd>
          <dt>{t('civilId')}</dt><dd><bdi>{row.civil_id ?? ''}</bdi></dd>
          <dt>{t('phone')}</dt><dd><bdi>{row.phone ?? ''}</bdi></dd>
          <dt>{t('email')}</dt><dd><bdi>{row.email ?? ''}</bdi></dd>
          <dt>{t('iban')}</dt><dd><bdi>{row.iban ?? ''}</bdi></dd>
          <dt>{t('ibanStatus')}</dt><dd>{ibanStatusText(row.iban_status)}</dd>
          <dt>{t('initialContribution')}</dt><dd><Amount value={row.initial_contribution} /></dd>
          <dt>{t('totalPurchases')}</dt><dd id="member-purchases"><Amount value={row.total_purchases} /></dd>
          <dt>{t('joinedDate')}</dt><dd><bdi>{row.joined_date ?? ''}</bdi></dd>
        </dl>
      )}
    </section>
  )
}

function ibanStatusText(status: string): string {
  if (status === 'verified') return t('ibanVerified')
  if (status === 'pending_manual') return t('ibanPending')
  if (status === 'none') return t('ibanNone')
  return status
}

export function MembersPage({ role }: { role: string }) {
  const [mode, setMode] = useState<'list' | 'new' | { edit: Member } | { view: string }>('list')
  const [reloadKey, setReloadKey] = useState(0)
  const [notice, setNotice] = useState('')
  const mayEdit = allowed('editMember', role)
  const done = (message: string) => { setMode('list'); setNotice(message); setReloadKey((n) => n + 1) }

  const columns: Column<Member>[] = [
    { key: 'box_number', label: 'memberNumber', numeric: true, cell: (row) => <bdi>{row.box_number}</bdi>, csv: (row) => row.box_number },
    { key: 'name', label: 'name', cell: (row) => <bdi>{memberName(row)}</bdi>, csv: (row) => memberName(row) },
    { key: 'civil_id', label: 'civilId', cell: (row) => <bdi>{row.civil_id ?? ''}</bdi>, csv: (row) => row.civil_id },
    { key: 'phone', label: 'phone', cell: (row) => <bdi>{row.phone ?? ''}</bdi>, csv: (row) => row.phone },
    { key: 'iban_status', label: 'ibanStatus', cell: (row) => ibanStatusText(row.iban_status), csv: (row) => row.iban_status },
    { key: 'is_active', label: 'status', cell: (row) => (Number(row.is_active) ? t('active') : t('inactive')), csv: (row) => row.is_active },
  ]
  const edit = typeof mode === 'object' && 'edit' in mode ? mode.edit : null
  const view = typeof mode === 'object' && 'view' in mode ? mode.view : null
  return (
    <div id="members-page">
      <div class="toolbar">
        <h1>{t('navMembers')}</h1>
        <span class="spacer" />
        {mayEdit && <button type="button" class="primary" id="new-member" onClick={() => { setNotice(''); setMode('new') }}>{t('newMember')}</button>}
      </div>
      {notice && <p class="notice" id="members-notice">{notice}</p>}
      {mode === 'new' && (
        <section class="card"><h2>{t('newMember')}</h2>
          <Form id="member-form" fields={NEW_MEMBER_FIELDS}
            submit={(values) => call((signal) => client.POST('/api/v1/box-numbers', {
              body: memberBody(values, NEW_MEMBER_FIELDS) as never, signal,
            }))}
            onDone={() => done(t('memberCreated'))} />
        </section>
      )}
      {edit && (
        <section class="card"><h2>{t('editMember')} <bdi>{edit.box_number}</bdi></h2>
          <Form id="member-edit-form" fields={NAME_FIELDS}
            initial={Object.fromEntries(NAME_FIELDS.map((field) => [field.name, String(edit[field.name as keyof Member] ?? '')]))}
            submit={(values) => call((signal) => client.PUT('/api/v1/box-numbers/{id}', {
              params: { path: { id: edit.id } }, body: memberBody(values, NAME_FIELDS), signal,
            }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      {view && <MemberDetail id={view} onClose={() => setMode('list')} />}
      <PagedTable id="members" columns={columns} fetchPage={fetchMembers} rowKey={(row) => row.id}
        reloadKey={reloadKey} csvName="members.csv"
        actions={(row) => <>
          <button type="button" class="link" onClick={() => setMode({ view: row.id })}>{t('details')}</button>
          {mayEdit && <button type="button" class="link" onClick={() => { setNotice(''); setMode({ edit: row }) }}>{t('edit')}</button>}
        </>} />
    </div>
  )
}

export function IbanQueuePage() {
  const queue = useLoad(() => call((signal) => client.GET('/api/v1/box-numbers/iban-queue', { signal })), [])
  const [asking, setAsking] = useState<{ row: Member; action: 'verify' | 'reject' } | null>(null)
  const [failure, setFailure] = useState<Failure | null>(null)
  const [notice, setNotice] = useState('')

  const decide = async (row: Member, action: 'verify' | 'reject') => {
    setFailure(null)
    const result = await call((signal) => client.PATCH('/api/v1/box-numbers/{id}/iban', {
      params: { path: { id: row.id } }, body: { action, iban: row.iban_pending ?? '' }, signal,
    }))
    if (!result.ok) return setFailure(result.failure)
    setNotice(action === 'verify' ? t('ibanConfirmed') : t('ibanRejected'))
    queue.reload()
  }
  return (
    <div id="iban-queue-page">
      <h1>{t('navIbanQueue')}</h1>
      {notice && <p class="notice" id="iban-notice">{notice}</p>}
      {failure && <p class="error" role="alert">{failureText(failure)}</p>}
      <ErrorNote failure={queue.failure ?? null} />
      <div class="table-wrap">
        <table id="iban-queue">
          <thead><tr><th>{t('memberNumber')}</th><th>{t('name')}</th><th>{t('ibanSubmitted')}</th><th>{t('iban')}</th><th>{t('submittedAt')}</th><th /></tr></thead>
          <tbody>
            {queue.data?.data.map((row) => (
              <tr key={row.id} data-key={row.id}>
                <td class="num"><bdi>{row.box_number}</bdi></td>
                <td><bdi>{memberName(row)}</bdi></td>
                <td dir="ltr" class="iban">{row.iban_pending}</td>
                <td dir="ltr">{row.iban ?? ''}</td>
                <td>{formatDateTime(row.iban_submitted_at)}</td>
                <td>
                  <button type="button" class="primary" onClick={() => setAsking({ row, action: 'verify' })}>{t('ibanConfirm')}</button>
                  <button type="button" class="danger" onClick={() => setAsking({ row, action: 'reject' })}>{t('reject')}</button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {queue.data && queue.data.data.length === 0 && <p class="muted">{t('noRows')}</p>}
      {asking && (
        <ConfirmDialog
          message={t(asking.action === 'verify' ? 'ibanConfirmAsk' : 'ibanRejectAsk', { iban: asking.row.iban_pending ?? '', member: asking.row.box_number })}
          onAnswer={(yes) => { const chosen = asking; setAsking(null); if (yes) void decide(chosen.row, chosen.action) }} />
      )}
    </div>
  )
}
