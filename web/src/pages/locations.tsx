// The store's locations: where stock is held, each with a short code unique in the store.
import { useState } from 'preact/hooks'
import { call, client } from '../api'
import type { components } from '../api/schema'
import { Form, PagedTable, type Column, type FieldSpec } from '../components/ui'
import { t, type TextKey } from '../lib/i18n'
import { allowed } from '../lib/nav'
import { locationName } from './stock'

type Location = components['schemas']['Location']
type LocationType = 'main_branch' | 'branch' | 'storage'

const TYPES: { value: LocationType; label: TextKey }[] = [
  { value: 'main_branch', label: 'locMainBranch' }, { value: 'branch', label: 'locBranch' }, { value: 'storage', label: 'locStorage' },
]
const typeLabel = (value: string) => { const known = TYPES.find((type) => type.value === value); return known ? t(known.label) : value }

function fields(): FieldSpec[] {
  return [
    { name: 'location_code', label: 'code', required: true, dir: 'ltr' },
    { name: 'name_en', label: 'nameEn', required: true, dir: 'ltr' },
    { name: 'name_ar', label: 'nameAr', required: true, dir: 'rtl' },
    { name: 'location_type', label: 'locType', required: true, options: TYPES.map((type) => ({ value: type.value, label: t(type.label) })) },
    { name: 'address', label: 'address' },
    { name: 'phone', label: 'phone', dir: 'ltr' },
  ]
}

const optional = (value: string | undefined) => (value ?? '').trim() || undefined

export function LocationsPage({ role }: { role: string }) {
  const [mode, setMode] = useState<'list' | 'new' | { edit: Location }>('list')
  const [reloadKey, setReloadKey] = useState(0)
  const [notice, setNotice] = useState('')
  const mayEdit = allowed('manageLocations', role)
  const done = (message: string) => { setMode('list'); setNotice(message); setReloadKey((n) => n + 1) }
  const columns: Column<Location>[] = [
    { key: 'location_code', label: 'code', cell: (row) => <bdi>{row.location_code}</bdi>, csv: (row) => row.location_code },
    { key: 'name', label: 'name', cell: (row) => <bdi>{locationName(row)}</bdi> },
    { key: 'name_en', label: 'nameEn', hidden: true, cell: () => null, csv: (row) => row.name_en },
    { key: 'name_ar', label: 'nameAr', hidden: true, cell: () => null, csv: (row) => row.name_ar },
    { key: 'location_type', label: 'locType', cell: (row) => typeLabel(row.location_type), csv: (row) => row.location_type },
    { key: 'phone', label: 'phone', cell: (row) => <bdi>{row.phone ?? ''}</bdi>, csv: (row) => row.phone },
    { key: 'is_active', label: 'status', cell: (row) => (row.is_active ? t('active') : t('inactive')), csv: (row) => row.is_active },
  ]
  const edit = typeof mode === 'object' ? mode.edit : null
  return (
    <div id="locations-page">
      <div class="toolbar">
        <h1>{t('navLocations')}</h1>
        <span class="spacer" />
        {mayEdit && <button type="button" class="primary" id="new-location" onClick={() => { setNotice(''); setMode('new') }}>{t('newLocation')}</button>}
      </div>
      {notice && <p class="notice" id="locations-notice">{notice}</p>}
      {mode === 'new' && (
        <section class="card"><h2>{t('newLocation')}</h2>
          <Form id="location-form" fields={fields()}
            submit={(values) => call((signal) => client.POST('/api/v1/locations', {
              body: { location_code: values.location_code.trim(), name_en: values.name_en.trim(), name_ar: values.name_ar.trim(),
                location_type: values.location_type as LocationType, address: optional(values.address), phone: optional(values.phone) },
              signal,
            }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      {edit && (
        <section class="card"><h2>{t('editLocation')}</h2>
          <Form id="location-edit-form"
            fields={[...fields(), { name: 'is_active', label: 'status', required: true, options: [{ value: '1', label: t('active') }, { value: '0', label: t('inactive') }] }]}
            initial={{ location_code: edit.location_code, name_en: edit.name_en ?? '', name_ar: edit.name_ar ?? '', location_type: edit.location_type,
              address: edit.address ?? '', phone: edit.phone ?? '', is_active: String(edit.is_active) }}
            submit={(values) => call((signal) => client.PUT('/api/v1/locations/{id}', {
              params: { path: { id: edit.id } },
              body: { location_code: values.location_code.trim(), name_en: values.name_en.trim(), name_ar: values.name_ar.trim(),
                location_type: values.location_type, address: optional(values.address) ?? null, phone: optional(values.phone) ?? null,
                is_active: values.is_active === '0' ? 0 : 1 },
              signal,
            }))}
            onDone={() => done(t('saved'))} />
        </section>
      )}
      <PagedTable id="locations" columns={columns} limit={1000} searchable={false} reloadKey={reloadKey} csvName="locations.csv"
        rowKey={(row) => row.id}
        fetchPage={async () => {
          const result = await call((signal) => client.GET('/api/v1/locations', { signal }))
          return result.ok ? { ...result, data: { data: result.data.data, total: result.data.data.length } } : result
        }}
        actions={mayEdit ? (row) => <button type="button" class="link" onClick={() => { setNotice(''); setMode({ edit: row }) }}>{t('edit')}</button> : undefined} />
    </div>
  )
}
