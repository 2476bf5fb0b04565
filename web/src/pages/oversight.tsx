// Oversight: the store's audit log for managers, and each staff member's own notifications.
import { useState } from 'preact/hooks'
import { call, client } from '../api'
import type { components } from '../api/schema'
import { PagedTable, type Column, type PageQuery } from '../components/ui'
import { formatDateTime, localName, t } from '../lib/i18n'

type AuditEntry = components['schemas']['AuditEntry']
type Notification = components['schemas']['Notification']

function fetchAudit(query: PageQuery) {
  const { action, table_name, user_id } = query.filters
  return call((signal) => client.GET('/api/v1/audit-log', {
    params: { query: { page: String(query.page), limit: String(query.limit), action: action || undefined, table_name: table_name || undefined, user_id: user_id || undefined } },
    signal,
  }))
}

const AUDIT_COLUMNS: Column<AuditEntry>[] = [
  { key: 'created_at', label: 'when', cell: (row) => formatDateTime(row.created_at), csv: (row) => row.created_at },
  { key: 'user', label: 'staffMember', cell: (row) => <bdi>{localName(row.full_name_en, row.full_name_ar, row.username || row.user_id || '')}</bdi>, csv: (row) => row.username ?? row.user_id },
  { key: 'action', label: 'action', cell: (row) => <bdi>{row.action}</bdi>, csv: (row) => row.action },
  { key: 'table_name', label: 'tableName', cell: (row) => <bdi>{row.table_name ?? ''}</bdi>, csv: (row) => row.table_name },
  { key: 'record_id', label: 'recordId', cell: (row) => <bdi class="mono">{row.record_id ?? ''}</bdi>, csv: (row) => row.record_id },
  { key: 'details', label: 'details', cell: (row) => <bdi class="details">{row.details ?? ''}</bdi>, csv: (row) => row.details },
]

export function AuditLogPage() {
  return (
    <div id="audit-page">
      <h1>{t('navAudit')}</h1>
      <PagedTable id="audit-log" searchable={false} columns={AUDIT_COLUMNS} fetchPage={fetchAudit} rowKey={(row) => row.id} csvName="audit-log.csv"
        filters={[{ name: 'action', label: 'action' }, { name: 'table_name', label: 'tableName' }, { name: 'user_id', label: 'userId' }]} />
    </div>
  )
}

// Reading the list marks every one of the member's notifications read on the server; the rows
// still show which were new when they were fetched.
export function NotificationsPage() {
  const [reloadKey, setReloadKey] = useState(0)
  const fetchNotifications = (query: PageQuery) => call((signal) => client.GET('/api/v1/notifications', {
    params: { query: { page: String(query.page), limit: String(query.limit), unread: query.filters.unread === 'true' ? 'true' : undefined } }, signal,
  }))
  const columns: Column<Notification>[] = [
    { key: 'new', label: 'status', cell: (row) => (Number(row.is_read) ? t('read') : <strong class="pill on">{t('unread')}</strong>) },
    { key: 'created_at', label: 'when', cell: (row) => formatDateTime(row.created_at) },
    { key: 'title', label: 'title', cell: (row) => <bdi>{row.title ?? ''}</bdi> },
    { key: 'message', label: 'message', cell: (row) => <bdi>{row.message ?? ''}</bdi> },
    { key: 'type', label: 'type', cell: (row) => <bdi>{row.type ?? ''}</bdi> },
  ]
  return (
    <div id="notifications-page">
      <div class="toolbar"><h1>{t('navNotifications')}</h1><span class="spacer" />
        <button type="button" onClick={() => setReloadKey((n) => n + 1)}>{t('refresh')}</button></div>
      <p class="muted">{t('notificationsMarked')}</p>
      <PagedTable id="notifications" searchable={false} columns={columns} fetchPage={fetchNotifications} rowKey={(row) => row.id} reloadKey={reloadKey}
        filters={[{ name: 'unread', label: 'onlyUnread', options: [{ value: 'true', label: t('unread') }] }]} />
    </div>
  )
}
