// Back-office dashboard: staff sign-in, the signed-in summary and the store's locations.
// Everything that comes from the server is written with textContent, never parsed as markup.
import './style.css'
import {
  AUTH_KEYS, SessionEnded, clearSession, client, errorText, saveSession, storedToken, storedUser,
  whenSessionEnds, type User,
} from './api'

const LANG_KEY = 'lang'

type Lang = 'en' | 'ar'
const STRINGS: Record<Lang, Record<string, string>> = {
  en: {
    title: "Store back office",
    signInTitle: "Staff sign-in",
    username: "Username",
    password: "Password",
    signIn: "Sign in",
    signingIn: "Signing in…",
    signOut: "Sign out",
    signedInAs: "Signed in as",
    role: "Role",
    store: "Store",
    lastLogin: "Previous sign-in",
    never: "first sign-in",
    language: "Language preference",
    networkError: "Could not reach the server. Check the connection and try again.",
    failed: "Sign-in failed",
    locations: "Locations",
    loading: "Loading…",
    none: "No locations yet.",
    loadFailed: "Could not load locations",
    code: "Code",
    name: "Name",
    type: "Type",
    status: "Status",
    active: "Active",
    inactive: "Inactive",
    toggle: "العربية",
  },
  ar: {
    title: "إدارة المتجر",
    signInTitle: "دخول الموظفين",
    username: "اسم المستخدم",
    password: "كلمة المرور",
    signIn: "دخول",
    signingIn: "جارٍ الدخول…",
    signOut: "خروج",
    signedInAs: "مسجّل الدخول باسم",
    role: "الدور",
    store: "المتجر",
    lastLogin: "الدخول السابق",
    never: "أول دخول",
    language: "اللغة المفضلة",
    networkError: "تعذّر الوصول إلى الخادم. تحقّق من الاتصال وحاول مجددًا.",
    failed: "تعذّر تسجيل الدخول",
    locations: "المواقع",
    loading: "جارٍ التحميل…",
    none: "لا توجد مواقع بعد.",
    loadFailed: "تعذّر تحميل المواقع",
    code: "الرمز",
    name: "الاسم",
    type: "النوع",
    status: "الحالة",
    active: "نشط",
    inactive: "غير نشط",
    toggle: "English",
  },
};

const root = document.getElementById('root') as HTMLElement
let lang: Lang = readLang()
// Bumped on every render so that replies arriving for a view that is gone are dropped.
let viewId = 0

function readLang(): Lang {
  try {
    return localStorage.getItem(LANG_KEY) === 'ar' ? 'ar' : 'en'
  } catch {
    return 'en'
  }
}

function t(key: string): string {
  return STRINGS[lang][key] ?? STRINGS.en[key] ?? key
}

function applyLang(): void {
  document.documentElement.lang = lang
  document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr'
}

type Child = Node | string | number | null | undefined | false | Child[]

// Builds an element; attributes go through setAttribute, children are nodes or plain text.
function h<K extends keyof HTMLElementTagNameMap>(
  tag: K, attrs: Record<string, string | number | boolean | null | undefined> = {}, ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag)
  for (const [name, value] of Object.entries(attrs)) {
    if (value === false || value == null) continue
    node.setAttribute(name, value === true ? '' : String(value))
  }
  const append = (child: Child): void => {
    if (child == null || child === false) return
    if (Array.isArray(child)) child.forEach(append)
    else node.append(child instanceof Node ? child : document.createTextNode(String(child)))
  }
  children.forEach(append)
  return node
}

// ---- views ----

function langToggle(): HTMLButtonElement {
  const button = h('button', { type: 'button', id: 'lang-toggle', class: 'link' }, t('toggle'))
  button.addEventListener('click', () => {
    lang = lang === 'ar' ? 'en' : 'ar'
    try {
      localStorage.setItem(LANG_KEY, lang)
    } catch {
      /* storage may be full or disabled; the choice then lasts for this page only */
    }
    render()
  })
  return button
}

function loginView(): HTMLElement {
  const username = h('input', {
    id: 'username', name: 'username', type: 'text', autocomplete: 'username',
    required: true, autofocus: true, dir: 'auto',
  })
  const password = h('input', {
    id: 'password', name: 'password', type: 'password', autocomplete: 'current-password', required: true,
  })
  const error = h('p', { id: 'login-error', class: 'error', role: 'alert', hidden: true })
  const submit = h('button', { id: 'sign-in', type: 'submit', class: 'primary' }, t('signIn'))
  const form = h('form', { id: 'login-form', method: 'post' },
    h('h1', {}, t('signInTitle')),
    h('label', { for: 'username' }, t('username')), username,
    h('label', { for: 'password' }, t('password')), password,
    error,
    submit,
  )

  const showError = (message: string): void => {
    error.textContent = message
    error.hidden = false
  }

  form.addEventListener('submit', async (event) => {
    event.preventDefault()
    if (submit.disabled) return
    error.hidden = true
    error.textContent = ''
    submit.disabled = true
    submit.textContent = t('signingIn')
    const myView = viewId
    let reply
    try {
      reply = await client.POST('/api/v1/auth/login', {
        body: { username: username.value, password: password.value },
      })
    } catch {
      reply = null
    }
    if (myView !== viewId) return
    submit.disabled = false
    submit.textContent = t('signIn')
    if (!reply) {
      showError(t('networkError'))
      return
    }
    if (reply.data && reply.data.token) {
      saveSession(reply.data)
      render()
      return
    }
    showError(errorText(reply.response.status, reply.error, t('failed')))
    password.value = ''
    password.focus()
  })

  return h('main', { class: 'center' },
    h('div', { class: 'card narrow' },
      h('div', { class: 'topline' }, brand(), langToggle()),
      form,
    ),
  )
}

function brand(): HTMLElement {
  return h('span', { class: 'brand' },
    h('img', { src: '/dashboard/favicon.svg', alt: '', width: 24, height: 24 }),
    h('span', {}, t('title')),
  )
}

function fullName(user: User): string {
  const ar = user.full_name_ar?.trim() ?? ''
  const en = user.full_name_en?.trim() ?? ''
  return lang === 'ar' ? ar || en : en || ar
}

function formatTime(value: string): string {
  const time = new Date(value)
  if (Number.isNaN(time.getTime())) return value
  return time.toLocaleString(lang === 'ar' ? 'ar' : 'en-GB', { dateStyle: 'medium', timeStyle: 'short' })
}

function dashboardView(user: User): HTMLElement {
  const signOut = h('button', { id: 'sign-out', type: 'button' }, t('signOut'))
  signOut.addEventListener('click', async () => {
    signOut.disabled = true
    try {
      await client.POST('/api/v1/auth/logout')
    } catch {
      // The server keeps no session; discarding the tokens here is what signs out.
    }
    clearSession()
    render()
  })

  const name = fullName(user)
  const who = h('p', { id: 'signed-in', class: 'who' },
    `${t('signedInAs')} `,
    h('strong', { dir: 'auto' }, name || user.username),
    name ? [' (', h('bdi', {}, user.username), ')'] : null,
    ` · ${t('role')}: `,
    h('bdi', { class: 'role' }, user.role),
  )

  const facts = h('dl', { class: 'facts' })
  const fact = (label: string, value: string): void => {
    facts.append(h('dt', {}, label), h('dd', {}, h('bdi', {}, value)))
  }
  if (user.supermarket_id) fact(t('store'), user.supermarket_id)
  fact(t('lastLogin'), user.last_login_at ? formatTime(user.last_login_at) : t('never'))
  if (user.language_preference) fact(t('language'), user.language_preference)

  return h('div', { class: 'shell' },
    h('header', { class: 'bar' }, brand(), h('span', { class: 'spacer' }), langToggle(), signOut),
    h('main', { class: 'content' },
      h('section', { class: 'card' }, who, facts),
      locationsPanel(),
    ),
  )
}

function locationsPanel(): HTMLElement {
  const status = h('p', { id: 'locations-status', class: 'muted' }, t('loading'))
  const panel = h('section', { class: 'card', id: 'locations' }, h('h2', {}, t('locations')), status)
  const myView = viewId

  void (async () => {
    let reply
    try {
      reply = await client.GET('/api/v1/locations')
    } catch (err) {
      if (err instanceof SessionEnded || myView !== viewId) return
      status.textContent = t('networkError')
      status.className = 'error'
      return
    }
    if (myView !== viewId) return
    if (!reply.data) {
      status.textContent = `${t('loadFailed')}: ${errorText(reply.response.status, reply.error, t('loadFailed'))}`
      status.className = 'error'
      return
    }
    const rows = reply.data.data
    if (rows.length === 0) {
      status.textContent = t('none')
      return
    }
    status.remove()
    const body = h('tbody')
    for (const row of rows) {
      const name = lang === 'ar' ? row.name_ar || row.name_en : row.name_en || row.name_ar
      const active = row.is_active !== 0
      body.append(h('tr', {},
        h('td', {}, h('bdi', {}, row.location_code)),
        h('td', {}, h('bdi', {}, name ?? '')),
        h('td', {}, h('bdi', {}, row.location_type)),
        h('td', {}, h('span', { class: active ? 'pill on' : 'pill off' }, active ? t('active') : t('inactive'))),
      ))
    }
    panel.append(h('div', { class: 'table-wrap' },
      h('table', {},
        h('thead', {}, h('tr', {},
          h('th', {}, t('code')), h('th', {}, t('name')), h('th', {}, t('type')), h('th', {}, t('status')),
        )),
        body,
      ),
    ))
  })()

  return panel
}

function render(): void {
  viewId += 1
  applyLang()
  const typed = root.querySelector<HTMLInputElement>('#username')?.value ?? ''
  const token = storedToken()
  const user = token ? storedUser() : null
  if (token && !user) clearSession() // a token without a readable user record cannot be shown
  root.replaceChildren(user ? dashboardView(user) : loginView())
  const username = root.querySelector<HTMLInputElement>('#username')
  if (username) {
    username.value = typed
    ;(typed ? root.querySelector<HTMLInputElement>('#password')! : username).focus()
  }
}

whenSessionEnds(render)

// Another tab signing in or out changes what this one should show.
window.addEventListener('storage', (event) => {
  if (event.key === null || AUTH_KEYS.includes(event.key)) render()
  else if (event.key === LANG_KEY) {
    lang = readLang()
    render()
  }
})

render()
