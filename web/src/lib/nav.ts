// The screens and who may open them: the roles of each screen's API guard. A screen whose
// guard lets any signed-in staff member in has no role list.
import type { TextKey } from './i18n'

export type Role =
  | 'supermarket_manager' | 'supervisor' | 'cashier' | 'purchases_staff' | 'expenses_staff' | 'iban_staff'

export interface Screen {
  path: string
  label: TextKey
  roles?: Role[]
}

export const SCREENS: Screen[] = [
  { path: '/', label: 'navHome' },
  { path: '/items', label: 'navItems' },
  { path: '/items/labels', label: 'navLabels' },
  // Stock and stock counts
  { path: '/stock', label: 'navStock' },
  { path: '/stock-counts', label: 'navStockCounts' },
  // Locations and staff accounts
  { path: '/locations', label: 'navLocations' },
  { path: '/staff', label: 'navStaff', roles: ['supermarket_manager'] },
  // Purchasing
  { path: '/vendors', label: 'navVendors', roles: ['purchases_staff', 'supermarket_manager'] },
  { path: '/vendor-catalog', label: 'navVendorCatalog', roles: ['purchases_staff', 'supermarket_manager'] },
  { path: '/purchase-orders', label: 'navPurchaseOrders', roles: ['purchases_staff', 'supermarket_manager'] },
  // Online orders and returns
  { path: '/online-orders', label: 'navOnlineOrders' },
  { path: '/returns', label: 'navReturns', roles: ['supervisor', 'supermarket_manager'] },
  { path: '/members', label: 'navMembers' },
  { path: '/members/iban-queue', label: 'navIbanQueue', roles: ['supermarket_manager', 'iban_staff'] },
  { path: '/expenses', label: 'navExpenses', roles: ['expenses_staff', 'supermarket_manager'] },
  { path: '/fiscal-years', label: 'navFiscalYears', roles: ['supermarket_manager'] },
  { path: '/statements', label: 'navStatements', roles: ['supermarket_manager'] },
  { path: '/distributions', label: 'navDistributions', roles: ['supermarket_manager'] },
  { path: '/reports', label: 'navReports', roles: ['supermarket_manager'] },
  { path: '/audit-log', label: 'navAudit', roles: ['supermarket_manager'] },
  { path: '/notifications', label: 'navNotifications' },
  { path: '/campaigns', label: 'navCampaigns', roles: ['supermarket_manager'] },
  { path: '/system', label: 'navSystem', roles: ['supermarket_manager'] },
]

export function canOpen(screen: Screen, role: string): boolean {
  return !screen.roles || screen.roles.includes(role as Role)
}

export function screensFor(role: string): Screen[] {
  return SCREENS.filter((screen) => canOpen(screen, role))
}

// Roles of API operations the screens use to decide what to offer (a button, a home card).
export const GUARDS = {
  createItem: ['purchases_staff', 'supermarket_manager'],
  syncStatus: ['supervisor', 'supermarket_manager'],
  sessions: ['supervisor', 'supermarket_manager'],
  salesReport: ['supermarket_manager'],
  // Stock and stock counts
  stockTransfer: ['purchases_staff', 'supermarket_manager'],
  openingStock: ['supermarket_manager'],
  manageCounts: ['supermarket_manager'],
  // Locations and staff accounts
  manageLocations: ['supermarket_manager'],
  editMember: ['supermarket_manager', 'iban_staff'],
  approveExpense: ['supermarket_manager'],
  fiscalYears: ['supermarket_manager'],
} satisfies Record<string, Role[]>

export function allowed(guard: keyof typeof GUARDS, role: string): boolean {
  return (GUARDS[guard] as string[]).includes(role)
}
