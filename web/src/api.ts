// The API client: every call is typed by the description the server serves (src/api/schema.d.ts
// is generated from it), so a change of the API that breaks a screen breaks this build.
import createClient from 'openapi-fetch'
import type { components, paths } from './api/schema'

export type User = components['schemas']['User']
export type Location = components['schemas']['Location']
export type LoginReply = paths['/api/v1/auth/login']['post']['responses'][200]['content']['application/json']
export type ErrorReply = components['schemas']['Error']

export const AUTH_KEYS = ['token', 'refresh_token', 'user']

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

export class SessionEnded extends Error {}

// Called when a call other than the sign-in is refused with 401: the session is over.
let onSessionEnded: () => void = () => {}
export function whenSessionEnds(handler: () => void): void {
  onSessionEnded = handler
}

export const client = createClient<paths>({ baseUrl: '', credentials: 'same-origin', cache: 'no-store' })

// The bearer token goes with every call while one is stored. A 401 on any call but the sign-in
// ends the session that made the call (not one started since) and rejects with SessionEnded.
client.use({
  onRequest({ request }) {
    const token = storedToken()
    if (token) request.headers.set('Authorization', `Bearer ${token}`)
    return request
  },
  onResponse({ request, response }) {
    if (response.status !== 401 || new URL(request.url).pathname === '/api/v1/auth/login') return response
    const sent = request.headers.get('Authorization')
    const token = storedToken()
    if (token && sent === `Bearer ${token}`) {
      clearSession()
      onSessionEnded()
    }
    throw new SessionEnded()
  },
})

export function errorText(status: number, error: Partial<ErrorReply> | undefined, fallback: string): string {
  const message = error?.error
  return typeof message === 'string' && message ? message : `${fallback} (HTTP ${status})`
}
