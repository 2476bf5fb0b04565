// Refusals the dashboard knows by their code are told in the page's language; any other is
// quoted inside a translated sentence, isolated so that English text in an Arabic line (or the
// reverse) cannot reorder the words around it.
import { t, type TextKey } from './i18n'

const FIRST_STRONG_ISOLATE = '\u2068'
const POP_DIRECTIONAL_ISOLATE = '\u2069'

// A server text placed inside a sentence of the page's language.
export function isolate(text: string): string {
  return FIRST_STRONG_ISOLATE + text + POP_DIRECTIONAL_ISOLATE
}

const KNOWN: Record<string, TextKey> = {
  INCOMPLETE_COUNT: 'refuseIncompleteCount',
  DUPLICATE_CODE: 'refuseDuplicateCode',
  DUPLICATE_USERNAME: 'refuseDuplicateUsername',
  DUPLICATE_YEAR: 'refuseDuplicateYear',
  FISCAL_YEAR_CLOSED: 'refuseYearClosed',
  NOT_OPEN: 'refuseYearNotOpen',
  NO_FISCAL_YEAR: 'refuseNoFiscalYear',
  PENDING_EXPENSES: 'refusePendingExpenses',
  NOT_PENDING: 'refuseNotPending',
  INVALID_STATUS: 'refuseInvalidStatus',
  INSUFFICIENT_STOCK: 'refuseInsufficientStock',
  SKU_CONFLICT: 'refuseSkuConflict',
  SKU_NOT_FOUND: 'refuseSkuNotFound',
  ALREADY_VOIDED: 'refuseAlreadyVoided',
  EXCESS_RETURN: 'refuseExcessReturn',
  PO_ALREADY_RECEIVED: 'refusePoReceived',
  PO_RECEIVED: 'refusePoReceived',
  SESSION_ALREADY_OPEN: 'refuseSessionOpen',
  SESSION_NOT_OPEN: 'refuseSessionNotOpen',
  ALREADY_SENT: 'refuseAlreadySent',
  NOT_CONFIGURED: 'refuseNotConfigured',
}

// The text of a refusal with the API's "code" and "error"; `error` may carry a number that the
// sentence needs (the lines not yet counted).
export function refusalText(code: string | undefined, error: string | undefined, status: number): string {
  const known = code ? KNOWN[code] : undefined
  if (known) return t(known, { count: /\d+/.exec(error ?? '')?.[0] ?? '' })
  if (error) return t('refusedBecause', { reason: isolate(error) })
  return `${t('errRefused')} (HTTP ${status})`
}
