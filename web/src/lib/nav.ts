// The screens and who may open them: the roles of each screen's API guard. A screen whose
// guard lets any signed-in staff member in has no role list.
import type { TextKey } from './i18n'

export type Role =
  | 'supermarket_manager' | 'supervisor' | 'cashier' | 'purchases_staff' | 'expenses_staff' | 'iban_staff'

// The areas of the side bar, in their order. The system area is for the store's own settings.
export type Area = 'areaTill' | 'areaCatalogue' | 'areaPurchasing' | 'areaMembers' | 'areaAccounts' | 'areaReports' | 'areaSystem'
export const AREAS: Area[] = ['areaTill', 'areaCatalogue', 'areaPurchasing', 'areaMembers', 'areaAccounts', 'areaReports', 'areaSystem']

export interface Screen {
  path: string
  label: TextKey
  roles?: Role[]
  // The home page stands above the areas.
  area?: Area
}

export const SCREENS: Screen[] = [
  { path: '/', label: 'navHome' },
  // Till and sales
  { path: '/online-orders', label: 'navOnlineOrders', area: 'areaTill' },
  { path: '/returns', label: 'navReturns', roles: ['supervisor', 'supermarket_manager'], area: 'areaTill' },
  // Catalogue and stock
  { path: '/items', label: 'navItems', area: 'areaCatalogue' },
  { path: '/items/labels', label: 'navLabels', area: 'areaCatalogue' },
  { path: '/stock', label: 'navStock', area: 'areaCatalogue' },
  { path: '/stock-counts', label: 'navStockCounts', area: 'areaCatalogue' },
  // Purchasing
  { path: '/vendors', label: 'navVendors', roles: ['purchases_staff', 'supermarket_manager'], area: 'areaPurchasing' },
  { path: '/vendor-catalog', label: 'navVendorCatalog', roles: ['purchases_staff', 'supermarket_manager'], area: 'areaPurchasing' },
  { path: '/purchase-orders', label: 'navPurchaseOrders', roles: ['purchases_staff', 'supermarket_manager'], area: 'areaPurchasing' },
  // Members
  { path: '/members', label: 'navMembers', area: 'areaMembers' },
  { path: '/members/iban-queue', label: 'navIbanQueue', roles: ['supermarket_manager', 'iban_staff'], area: 'areaMembers' },
  { path: '/campaigns', label: 'navCampaigns', roles: ['supermarket_manager'], area: 'areaMembers' },
  // The society's accounts
  { path: '/expenses', label: 'navExpenses', roles: ['expenses_staff', 'supermarket_manager'], area: 'areaAccounts' },
  { path: '/fiscal-years', label: 'navFiscalYears', roles: ['supermarket_manager'], area: 'areaAccounts' },
  { path: '/statements', label: 'navStatements', roles: ['supermarket_manager'], area: 'areaAccounts' },
  { path: '/distributions', label: 'navDistributions', roles: ['supermarket_manager'], area: 'areaAccounts' },
  // Reports and oversight
  { path: '/reports', label: 'navReports', roles: ['supermarket_manager'], area: 'areaReports' },
  { path: '/audit-log', label: 'navAudit', roles: ['supermarket_manager'], area: 'areaReports' },
  { path: '/notifications', label: 'navNotifications', area: 'areaReports' },
  // System
  { path: '/locations', label: 'navLocations', area: 'areaSystem' },
  { path: '/staff', label: 'navStaff', roles: ['supermarket_manager'], area: 'areaSystem' },
  { path: '/system', label: 'navSystem', roles: ['supermarket_manager'], area: 'areaSystem' },
]

export function canOpen(screen: Screen, role: string): boolean {
  return !screen.roles || screen.roles.includes(role as Role)
}

export function screensFor(role: string): Screen[] {
  return SCREENS.filter((screen) => canOpen(screen, role))
}

// The side bar: the areas the role has a screen in, each with those screens.
export function areasFor(role: string): { area: Area; screens: Screen[] }[] {
  return AREAS.map((area) => ({ area, screens: screensFor(role).filter((screen) => screen.area === area) }))
    .filter((group) => group.screens.length > 0)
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
