// The one way the screens talk to the server. Every call is typed by the API description
// (src/api/schema.d.ts is generated from it), and every outcome comes back as a value: the
// data, or a failure the screen shows in the user's language. An expired token is renewed
// once with the refresh token; when that fails the session ends and the sign-in appears over
// the screen, which keeps what was typed.
import createClient from 'openapi-fetch'
import type { components, paths } from './api/schema'
import { t, type TextKey } from './lib/i18n'
import { refusalText } from './lib/refusals'

export type User = components['schemas']['User']
export type LoginReply = paths['/api/v1/auth/login']['post']['responses'][200]['content']['application/json']

export const AUTH_KEYS = ['token', 'refresh_token', 'user']
export const TIMEOUT_MS = 15000

export function storedToken(): string | null {
  return localStorage.getItem('token')
}

export function storedUser(): User | null {
  const raw = localStorage.getItem('user')
  if (!raw) return null
  try {
    const user: unknown = JSON.parse(raw)
    return user && typeof user === 'object' && typeof (user as User).username === 'string' ? (user as User) : null
  } catch {
    return null
  }
}

export function saveSession(reply: LoginReply): void {
  localStorage.setItem('token', reply.token)
  localStorage.setItem('refresh_token', reply.refresh_token)
  localStorage.setItem('user', JSON.stringify(reply.user))
}

export function clearSession(): void {
  for (const key of AUTH_KEYS) localStorage.removeItem(key)
}

const sessionListeners = new Set<() => void>()
export function onSessionEnded(listener: () => void): () => void {
  sessionListeners.add(listener)
  return () => sessionListeners.delete(listener)
}

export const client = createClient<paths>({ baseUrl: '', credentials: 'same-origin', cache: 'no-store' })
client.use({
  onRequest({ request }) {
    const token = storedToken()
    if (token && !request.headers.has('Authorization')) request.headers.set('Authorization', `Bearer ${token}`)
    return request
  },
})

export type FailureKind = 'network' | 'timeout' | 'session' | 'rate' | 'notfound' | 'forbidden' | 'refused' | 'server'

export interface Failure {
  kind: FailureKind
  status: number
  // The API's own "error" text and "code", when it sent them.
  error?: string
  code?: string
  details?: unknown
}

export type Result<T> = { ok: true; data: T; status: number } | { ok: false; failure: Failure }

interface Reply<T> {
  data?: T
  error?: unknown
  response: Response
}

export function classify(status: number, body: unknown): Failure {
  const error = body && typeof body === 'object' ? (body as Record<string, unknown>) : {}
  const failure: Failure = {
    kind: 'refused',
    status,
    error: typeof error.error === 'string' ? error.error : undefined,
    code: typeof error.code === 'string' ? error.code : undefined,
    details: error.details,
  }
  if (status === 401) failure.kind = 'session'
  else if (status === 403) failure.kind = 'forbidden'
  else if (status === 404) failure.kind = 'notfound'
  else if (status === 429) failure.kind = 'rate'
  else if (status >= 500) failure.kind = 'server'
  return failure
}

const KIND_TEXT: Record<FailureKind, TextKey> = {
  network: 'errNetwork', timeout: 'errTimeout', session: 'errSession', rate: 'errRateLimited',
  notfound: 'errNotFound', forbidden: 'errForbidden', refused: 'errRefused', server: 'errServer',
}

// What the user reads: a refusal known by its code in the page's language, another one with
// the API's own reason isolated inside a translated sentence.
export function failureText(failure: Failure): string {
  if (failure.kind === 'refused' || (failure.kind === 'notfound' && failure.error && failure.error !== 'Not found')) {
    return refusalText(failure.code, failure.error, failure.status)
  }
  return t(KIND_TEXT[failure.kind])
}

let refreshing: Promise<boolean> | null = null

async function refreshToken(): Promise<boolean> {
  const refresh = localStorage.getItem('refresh_token')
  if (!refresh) return false
  try {
    const reply = await client.POST('/api/v1/auth/refresh', {
      body: { refresh_token: refresh },
      signal: AbortSignal.timeout(TIMEOUT_MS),
      headers: { Authorization: '' },
    })
    if (!reply.data) return false
    localStorage.setItem('token', reply.data.token)
    localStorage.setItem('refresh_token', reply.data.refresh_token)
    return true
  } catch {
    return false
  }
}

// Runs one call: `send` gets an abort signal that fires after the timeout.
export async function call<T>(send: (signal: AbortSignal) => Promise<Reply<T>>): Promise<Result<T>> {
  for (let attempt = 0; ; attempt += 1) {
    const tokenSent = storedToken()
    let reply: Reply<T>
    try {
      reply = await send(AbortSignal.timeout(TIMEOUT_MS))
    } catch (error) {
      const timedOut = error instanceof DOMException && (error.name === 'TimeoutError' || error.name === 'AbortError')
      return { ok: false, failure: { kind: timedOut ? 'timeout' : 'network', status: 0 } }
    }
    const status = reply.response.status
    if (reply.response.ok && reply.error === undefined) return { ok: true, data: reply.data as T, status }
    if (status === 401 && tokenSent && attempt === 0) {
      // Another call may have renewed the token meanwhile; otherwise renew it once.
      if (storedToken() !== tokenSent) continue
      refreshing ??= refreshToken().finally(() => { refreshing = null })
      if (await refreshing) continue
      if (storedToken() === tokenSent) {
        localStorage.removeItem('token')
        localStorage.removeItem('refresh_token')
        sessionListeners.forEach((listener) => listener())
      }
    }
    return { ok: false, failure: classify(status, reply.error) }
  }
}
