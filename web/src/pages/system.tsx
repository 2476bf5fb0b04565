// The server's health for the manager: the build, the database and the disk it lives on, the
// newest backup, the push to the central server (as on the home page) and the recent load.
import { call, client } from '../api'
import { ErrorNote, useLoad } from '../components/ui'
import { formatDateTime, lang, t } from '../lib/i18n'
import { SyncHealth } from './home'

const DAY = 24 * 3600

// A backup older than two days means the daily backup has stopped working.
export function backupIsStale(ageSeconds: number): boolean {
  return ageSeconds > 2 * DAY
}

// "3 days ago", "5 hours ago", "قبل ٣ أيام": the largest whole unit, in the page's language.
export function ageInWords(ageSeconds: number, language: string): string {
  const format = new Intl.RelativeTimeFormat(language, { numeric: 'always' })
  if (ageSeconds >= DAY) return format.format(-Math.floor(ageSeconds / DAY), 'day')
  if (ageSeconds >= 3600) return format.format(-Math.floor(ageSeconds / 3600), 'hour')
  return format.format(-Math.floor(ageSeconds / 60), 'minute')
}

export function formatBytes(bytes: number, language: string): string {
  const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const
  let value = bytes
  let unit = 0
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000
    unit += 1
  }
  return new Intl.NumberFormat(language, { style: 'unit', unit: units[unit], unitDisplay: 'short', maximumFractionDigits: 1 }).format(value)
}

export function SystemPage() {
  const result = useLoad(() => call((s) => client.GET('/api/v1/system/status', { signal: s })), [])
  const status = result.data
  const language = lang()
  const stale = status?.last_backup ? backupIsStale(status.last_backup.age_seconds) : false
  return (
    <div id="system">
      <h1>{t('systemTitle')}</h1>
      <ErrorNote failure={result.failure ?? null} />
      <div class="cards wide">
        {status && <>
          <section class="card stat" id="system-server">
            <h2>{t('systemServer')}</h2>
            <dl class="facts">
              <dt>{t('systemVersion')}</dt><dd><bdi>{status.version}</bdi> <bdi class="muted">{status.commit}</bdi></dd>
              <dt>{t('systemStarted')}</dt><dd>{formatDateTime(status.started_at)}</dd>
              <dt>{t('systemDatabaseSize')}</dt><dd id="system-db-size"><bdi>{formatBytes(status.database.size_bytes, language)}</bdi></dd>
              <dt>{t('systemWalSize')}</dt><dd><bdi>{formatBytes(status.database.wal_size_bytes, language)}</bdi></dd>
              <dt>{t('systemFreeDisk')}</dt>
              <dd id="system-disk">{status.disk
                ? t('systemFreeOf', { free: formatBytes(status.disk.free_bytes, language), total: formatBytes(status.disk.total_bytes, language) })
                : t('systemUnknown')}</dd>
            </dl>
          </section>
          <section class="card stat" id="system-backup">
            <h2>{t('systemBackup')}</h2>
            {!status.backups_enabled && <p class="pill off">{t('systemBackupsOff')}</p>}
            {status.last_backup
              ? <>
                <p class={stale ? 'pill off' : 'pill on'} id="system-backup-age">{ageInWords(status.last_backup.age_seconds, language)}</p>
                {stale && <p class="error">{t('systemBackupStale')}</p>}
                <dl class="facts">
                  <dt>{t('systemBackupAt')}</dt><dd>{formatDateTime(status.last_backup.at)}</dd>
                  <dt>{t('systemBackupSize')}</dt><dd><bdi>{formatBytes(status.last_backup.size_bytes, language)}</bdi></dd>
                  <dt>{t('systemBackupFile')}</dt><dd><bdi>{status.last_backup.file}</bdi></dd>
                </dl>
              </>
              : <p class="pill off" id="system-backup-age">{t('systemBackupNone')}</p>}
          </section>
        </>}
        <SyncHealth />
      </div>
      {status && <section class="card" id="system-load">
        <h2>{t('systemLoad')}</h2>
        <table>
          <thead><tr><th>{t('systemMinute')}</th><th>{t('systemReads')}</th><th>{t('systemWrites')}</th></tr></thead>
          <tbody>
            {[...status.load].reverse().map((minute) => (
              <tr key={minute.minute}><td>{formatDateTime(minute.minute)}</td><td>{minute.reads}</td><td>{minute.writes}</td></tr>
            ))}
          </tbody>
        </table>
      </section>}
    </div>
  )
}
