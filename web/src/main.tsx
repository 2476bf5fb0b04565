// The back-office application: the sign-in, the frame with the navigation the user's role
// allows, the language switch, and the screens.
import './style.css'
import { render } from 'preact'
import { useEffect, useState } from 'preact/hooks'
import { clearSession, client, onSessionEnded, saveSession, storedToken, storedUser, type User } from './api'
import { applyLang, codeText, lang, localName, onLangChange, setLang, t } from './lib/i18n'
import { refusalText } from './lib/refusals'
import { areasFor, canOpen, SCREENS } from './lib/nav'
import { Link, usePath } from './components/ui'
import { HomePage } from './pages/home'
import { ItemsPage, LabelsPage } from './pages/items'
import { StockPage } from './pages/stock'
import { StockCountsPage } from './pages/stock_counts'
import { LocationsPage } from './pages/locations'
import { StaffPage } from './pages/staff'
import { PurchaseOrdersPage, VendorCatalogPage, VendorsPage } from './pages/purchasing'
import { OnlineOrdersPage, ReturnsPage } from './pages/orders'
import { IbanQueuePage, MembersPage } from './pages/members'
import { DistributionsPage, ExpensesPage, FiscalYearsPage, StatementsPage } from './pages/accounts'
import { ReportsPage } from './pages/reports'
import { AuditLogPage, NotificationsPage } from './pages/oversight'
import { CampaignsPage } from './pages/campaigns'
import { SystemPage } from './pages/system'

function LangSwitch() {
  return (
    <button type="button" id="lang-toggle" class="link" onClick={() => setLang(lang() === 'ar' ? 'en' : 'ar')}>
      {t('langSwitch')}
    </button>
  )
}

function SignIn({ known, onSignedIn }: { known?: User | null; onSignedIn: () => void }) {
  const [username, setUsername] = useState(known?.username ?? '')
  const [password, setPassword] = useState('')
  const [error, setError] = useState('')
  const [busy, setBusy] = useState(false)
  useEffect(() => { if (!known) document.title = t('tabTitle', { screen: t('signInTitle') }) })

  const submit = async (event: Event) => {
    event.preventDefault()
    if (busy) return
    setBusy(true)
    setError('')
    let reply
    try {
      reply = await client.POST('/api/v1/auth/login', {
        body: { username, password }, signal: AbortSignal.timeout(15000), headers: { Authorization: '' },
      })
    } catch {
      reply = null
    }
    setBusy(false)
    if (!reply) return setError(t('errNetwork'))
    if (reply.data?.token) {
      saveSession(reply.data)
      onSignedIn()
      return
    }
    const status = reply.response.status
    setError(status === 401 ? t('invalidLogin') : status === 429 ? t('errRateLimited')
      : reply.error && typeof reply.error.error === 'string' ? refusalText(reply.error.code, reply.error.error, status) : t('errServer'))
    setPassword('')
  }

  return (
    <div class={known ? 'overlay' : 'center'}>
      <div class="card narrow">
        <div class="topline"><Brand /><LangSwitch /></div>
        <form id="login-form" method="post" onSubmit={submit}>
          <h1>{t('signInTitle')}</h1>
          {known && <p class="notice" id="session-expired">{t('sessionExpired')}</p>}
          <label for="username">{t('username')}</label>
          <input id="username" name="username" autocomplete="username" dir="auto" required value={username}
            onInput={(event) => setUsername(event.currentTarget.value)} readOnly={!!known} />
          <label for="password">{t('password')}</label>
          <input id="password" name="password" type="password" autocomplete="current-password" required value={password}
            onInput={(event) => setPassword(event.currentTarget.value)} />
          {error && <p id="login-error" class="error" role="alert">{error}</p>}
          <button id="sign-in" type="submit" class="primary" disabled={busy}>{busy ? t('signingIn') : t('signIn')}</button>
        </form>
      </div>
    </div>
  )
}

function Brand() {
  return (
    <span class="brand">
      <img src="/dashboard/favicon.svg" alt="" width={24} height={24} />
      <span>{t('appTitle')}</span>
    </span>
  )
}

function Shell({ user, onSignOut }: { user: User; onSignOut: () => void }) {
  const path = usePath()
  const screen = SCREENS.find((s) => s.path === path)
  const name = localName(user.full_name_en, user.full_name_ar, user.username)
  const title = screen && canOpen(screen, user.role) ? t(screen.label) : t('appTitle')
  useEffect(() => { document.title = screen ? t('tabTitle', { screen: title }) : t('appTitle') })
  let page
  if (!screen) page = <p class="card" id="not-found">{t('notFoundPage')}</p>
  else if (!canOpen(screen, user.role)) page = <p class="card error" id="not-allowed" role="alert">{t('notAllowedPage')}</p>
  else if (screen.path === '/') page = <HomePage role={user.role} />
  else if (screen.path === '/items') page = <ItemsPage role={user.role} />
  else if (screen.path === '/items/labels') page = <LabelsPage />
  // Stock and stock counts
  else if (screen.path === '/stock') page = <StockPage role={user.role} />
  else if (screen.path === '/stock-counts') page = <StockCountsPage role={user.role} />
  // Locations and staff accounts
  else if (screen.path === '/locations') page = <LocationsPage role={user.role} />
  else if (screen.path === '/staff') page = <StaffPage />
  // Purchasing
  else if (screen.path === '/vendors') page = <VendorsPage />
  else if (screen.path === '/vendor-catalog') page = <VendorCatalogPage />
  else if (screen.path === '/purchase-orders') page = <PurchaseOrdersPage />
  // Online orders and returns
  else if (screen.path === '/online-orders') page = <OnlineOrdersPage />
  else if (screen.path === '/returns') page = <ReturnsPage />
  else if (screen.path === '/members') page = <MembersPage role={user.role} />
  else if (screen.path === '/members/iban-queue') page = <IbanQueuePage />
  else if (screen.path === '/expenses') page = <ExpensesPage role={user.role} />
  else if (screen.path === '/fiscal-years') page = <FiscalYearsPage />
  else if (screen.path === '/statements') page = <StatementsPage />
  else if (screen.path === '/distributions') page = <DistributionsPage role={user.role} />
  else if (screen.path === '/reports') page = <ReportsPage />
  else if (screen.path === '/audit-log') page = <AuditLogPage />
  else if (screen.path === '/notifications') page = <NotificationsPage />
  else if (screen.path === '/system') page = <SystemPage />
  else page = <CampaignsPage />
  const link = (s: { path: string; label: (typeof SCREENS)[number]['label'] }) => (
    <li class={s.path === path ? 'current' : ''}>
      <Link to={s.path} id={`nav-${s.label}`} current={s.path === path}>{t(s.label)}</Link>
    </li>
  )
  return (
    <div class="shell">
      <header class="bar no-print">
        <Brand />
        <span class="spacer" />
        <span id="signed-in" class="who">{t('signedInAs')} <bdi>{name}</bdi> (<bdi>{user.username}</bdi>) · {t('role')}: <span class="role" data-role={user.role}>{codeText('role', user.role)}</span></span>
        <LangSwitch />
        <button id="sign-out" type="button" onClick={onSignOut}>{t('signOut')}</button>
      </header>
      <div class="frame">
        <nav id="nav" class="side no-print" aria-label={t('appTitle')}>
          <ul>{SCREENS.filter((s) => !s.area).map(link)}</ul>
          {areasFor(user.role).map(({ area, screens }) => (
            <section class="area" id={`area-${area}`}>
              <h2>{t(area)}</h2>
              <ul>{screens.map(link)}</ul>
            </section>
          ))}
        </nav>
        <main class="content">{page}</main>
      </div>
    </div>
  )
}

function App() {
  const [, setRound] = useState(0)
  const refresh = () => setRound((n) => n + 1)
  useEffect(() => {
    const offLang = onLangChange(refresh)
    const offSession = onSessionEnded(refresh)
    const onStorage = (event: StorageEvent) => {
      if (event.key === 'lang') setLang(event.newValue === 'ar' ? 'ar' : 'en')
      else refresh()
    }
    window.addEventListener('storage', onStorage)
    return () => { offLang(); offSession(); window.removeEventListener('storage', onStorage) }
  }, [])

  const user = storedUser()
  const token = storedToken()
  const signOut = async () => {
    try {
      await client.POST('/api/v1/auth/logout', { signal: AbortSignal.timeout(5000) })
    } catch {
      // The server keeps no session: forgetting the tokens is what signs out.
    }
    clearSession()
    refresh()
  }
  if (!user) return <SignIn onSignedIn={refresh} />
  return (
    <>
      <Shell user={user} onSignOut={() => void signOut()} />
      {!token && <SignIn known={user} onSignedIn={refresh} />}
    </>
  )
}

applyLang()
render(<App />, document.getElementById('root')!)
