// The push to the central server in words a manager reads: off, failing (since when and why),
// given up on some changes, or healthy.
import type { paths } from '../api/schema'
import { formatDateTime, lang, translate, type Lang } from './i18n'

export type SyncStatus = paths['/api/v1/sync/status']['get']['responses'][200]['content']['application/json']

export function syncState(status: SyncStatus, language: Lang = lang()): { tone: 'on' | 'off' | 'bad'; text: string; detail?: string } {
  const say = (key: Parameters<typeof translate>[1], values?: Record<string, string>) => translate(language, key, values)
  if (!status.enabled) return { tone: 'off', text: say('syncOff'), detail: say('syncOffWhy') }
  if (status.failing > 0 && status.last_failure) {
    const since = formatDateTime(status.failing_since ?? status.last_failure.at ?? '')
    const reason = say(status.last_failure.kind === 'unreachable' ? 'syncUnreachable' : 'syncRefusedChange')
    return { tone: 'bad', text: say('syncFailingSince', { time: since, reason }), detail: status.last_failure.reason }
  }
  if (status.given_up > 0) return { tone: 'bad', text: say('syncTrouble') }
  return { tone: 'on', text: say('syncHealthy') }
}
