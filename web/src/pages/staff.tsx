// Staff accounts of the store: created with a first password, later renamed, moved to another
// role or location, deactivated, or given a new password. Accounts are never deleted.
import { useState } from 'preact/hooks'
import { call, client } from '../api'
import type { components } from '../api/schema'
import { Form, PagedTable, type Column, type FieldSpec, type PageQuery } from '../components/ui'
import { codeText, formatDateTime, localName, lang, t } from '../lib/i18n'
import type { Role } from '../lib/nav'
import { locationName, useLocations } from './stock'

type StaffRow = components['schemas']['StaffRow']

export const ROLES: Role[] = ['supermarket_manager', 'supervisor', 'cashier', 'purchases_staff', 'expenses_staff', 'iban_staff']
const roleOptions = () => ROLES.map((role) => ({ value: role, label: codeText('role', role) }))
const LANGUAGES = [{ value: 'ar', label: 'العربية' }, { value: 'en', label: 'English' }]
const password = (value: string) => (value.length >= 6 ? null : 'errPasswordShort' as const)
const optional = (value: string | undefined) => (value ?? '').trim() || undefined

function fetchStaff(query: PageQuery) {
  return call((signal) => client.GET('/api/v1/staff', {
    params: { query: { page: String(query.page), limit: String(query.limit), role: query.filters.role || undefined } }, signal,
  }))
}

export function StaffPage() {
  const locations = useLocations()
  const [mode, setMode] = useState<'list' | 'new' | { edit: StaffRow }>('list')
  const [reloadKey, setReloadKey] = useState(0)
  const [notice, setNotice] = useState('')
  const done = (message: string) => { setMode('list'); setNotice(message); setReloadKey((n) => n + 1) }
  const locationOptions = locations.data?.data.map((location) => ({ value: location.id, label: locationName(location) })) ?? []
  const names = new Map(locationOptions.map((option) => [option.value, option.label]))
  const common: FieldSpec[] = [
    { name: 'full_name_en', label: 'nameEn', dir: 'ltr' },
    { name: 'full_name_ar', label: 'nameAr', dir: 'rtl' },
    { name: 'email', label: 'email', dir: 'ltr' },
    { name: 'phone', label: 'phone', dir: 'ltr' },
    { name: 'location_id', label: 'location', options: locationOptions },
    { name: 'language_preference', label: 'language', options: LANGUAGES },
  ]
  const columns: Column<StaffRow>[] = [
    { key: 'username', label: 'username', cell: (row) => <bdi>{row.username}</bdi>, csv: (row) => row.username },
    { key: 'name', label: 'name', cell: (row) => <bdi>{localName(row.full_name_en, row.full_name_ar)}</bdi>, csv: (row) => row.full_name_en },
    { key: 'role', label: 'role', cell: (row) => codeText('role', row.role), csv: (row) => row.role },
    { key: 'location_id', label: 'location', cell: (row) => <bdi>{row.location_id ? names.get(row.location_id) ?? row.location_id : ''}</bdi>, csv: (row) => row.location_id },
    { key: 'is_active', label: 'status', cell: (row) => (row.is_active ? t('active') : t('inactive')), csv: (row) => row.is_active },
    { key: 'last_login_at', label: 'lastLogin', cell: (row) => formatDateTime(row.last_login_at), csv: (row) => row.last_login_at },
  ]
  const edit = typeof mode === 'object' ? mode.edit : null
  return (
    <div id="staff-page">
      <div class="toolbar">
        <h1>{t('navStaff')}</h1>
        <span class="spacer" />
        <button type="button" class="primary" id="new-staff" onClick={() => { setNotice(''); setMode('new') }}>{t('newStaff')}</button>
      </div>
      {notice && <p class="notice" id="staff-notice">{notice}</p>}
      {mode === 'new' && (
        <section class="card"><h2>{t('newStaff')}</h2>
          <Form id="staff-form" initial={{ language_preference: lang() }}
            fields={[
              { name: 'username', label: 'username', required: true, dir: 'ltr' },
              { name: 'password', label: 'password', required: true, type: 'password', check: password, dir: 'ltr' },
              { name: 'role', label: 'role', required: true, options: roleOptions() },
              ...common,
            ]}
            submit={(values) => call((signal) => client.POST('/api/v1/staff', {
              body: { username: values.username.trim(), password: values.password, role: values.role,
                full_name_en: optional(values.full_name_en), full_name_ar: optional(values.full_name_ar), email: optional(values.email),
                phone: optional(values.phone), location_id: optional(values.location_id), language_preference: optional(values.language_preference) },
              signal,
            }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      {edit && (
        <section class="card"><h2>{t('editStaff')}: <bdi>{edit.username}</bdi></h2>
          <Form id="staff-edit-form"
            initial={{ full_name_en: edit.full_name_en ?? '', full_name_ar: edit.full_name_ar ?? '', email: edit.email ?? '', phone: edit.phone ?? '',
              location_id: edit.location_id ?? '', language_preference: edit.language_preference ?? '', role: edit.role, is_active: edit.is_active ? '1' : '0' }}
            fields={[
              { name: 'role', label: 'role', required: true, options: roleOptions() },
              { name: 'is_active', label: 'status', required: true, options: [{ value: '1', label: t('active') }, { value: '0', label: t('inactive') }] },
              ...common,
              { name: 'password', label: 'newPassword', type: 'password', check: password, dir: 'ltr' },
            ]}
            submit={(values) => call((signal) => client.PUT('/api/v1/staff/{id}', {
              params: { path: { id: edit.id } },
              body: { role: values.role, is_active: values.is_active === '1',
                full_name_en: optional(values.full_name_en), full_name_ar: optional(values.full_name_ar), email: optional(values.email),
                phone: optional(values.phone), location_id: optional(values.location_id), language_preference: optional(values.language_preference),
                password: values.password || undefined },
              signal,
            }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      <PagedTable id="staff" columns={columns} fetchPage={fetchStaff} rowKey={(row) => row.id} reloadKey={reloadKey} csvName="staff.csv"
        searchable={false} filters={[{ name: 'role', label: 'role', options: roleOptions() }]}
        actions={(row) => <button type="button" class="link" onClick={() => { setNotice(''); setMode({ edit: row }) }}>{t('edit')}</button>} />
    </div>
  )
}
