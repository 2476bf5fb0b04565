// The dashboard's texts in English and Arabic. Arabic lays the page out right to left. The
// chosen language is kept in local storage under "lang".
export type Lang = 'en' | 'ar'

const en = {
  appTitle: 'Store back office',
  langSwitch: 'العربية',
  signInTitle: 'Staff sign-in',
  username: 'Username',
  password: 'Password',
  signIn: 'Sign in',
  signingIn: 'Signing in…',
  signOut: 'Sign out',
  sessionExpired: 'Your session has ended. Sign in again to continue; what you typed is kept.',
  signedInAs: 'Signed in as',
  role: 'Role',
  navHome: 'Home',
  navItems: 'Items',
  navLabels: 'Shelf labels',
  notFoundPage: 'This page does not exist.',
  loading: 'Loading…',
  retry: 'Try again',
  errNetwork: 'Could not reach the server. Check the connection and try again.',
  errTimeout: 'The server took too long to answer. Try again.',
  errSession: 'Your session has ended. Sign in again.',
  errRateLimited: 'Too many requests. Wait a minute and try again.',
  errNotFound: 'The server does not offer this (not found).',
  errForbidden: 'Your role may not do this.',
  errServer: 'The server failed to do this. Try again later.',
  errRefused: 'The server refused',
  errRequired: 'Required',
  errAmount: 'An amount such as 12.500',
  errWholeNumber: 'A whole number',
  invalidLogin: 'Invalid username or password',
  homeTitle: 'Today',
  todaySales: "Today's sales",
  receipts: 'Receipts',
  openSessions: 'Open cashier sessions',
  lowStock: 'Items low in stock',
  pendingOrders: 'Pending online orders',
  syncTitle: 'Push to the central server',
  syncPending: 'Waiting',
  syncFailing: 'Failing',
  syncGivenUp: 'Given up',
  syncOldest: 'Oldest waiting since',
  syncLast: 'Last pushed',
  never: 'never',
  noneWaiting: 'nothing waiting',
  syncHealthy: 'Healthy',
  syncTrouble: 'Needs attention',
  search: 'Search',
  category: 'Category',
  previous: 'Previous',
  next: 'Next',
  pageOf: 'Page {page} of {pages}',
  rowsTotal: '{total} rows',
  noRows: 'Nothing to show.',
  exportCsv: 'Export CSV',
  print: 'Print',
  cancel: 'Cancel',
  confirm: 'Confirm',
  save: 'Save',
  saving: 'Saving…',
  saved: 'Saved',
  close: 'Close',
  code: 'Code',
  nameEn: 'Name (English)',
  nameAr: 'Name (Arabic)',
  name: 'Name',
  price: 'Price',
  boxPrice: 'Box price',
  unitsPerPackage: 'Units per package',
  unitType: 'Unit',
  barcode: 'Barcode',
  onHand: 'On hand',
  lowStockThreshold: 'Low-stock threshold',
  status: 'Status',
  active: 'Active',
  inactive: 'Inactive',
  updatedAt: 'Updated',
  newItem: 'New item',
  editItem: 'Edit item',
  itemCreated: 'Item created',
  importCsv: 'Import CSV',
  importTitle: 'Import items from a CSV file',
  importHelp: 'Columns: internal_code, name_en, name_ar, selling_price, and optionally sku, category, unit_type, units_per_package, box_selling_price, low_stock_threshold.',
  importCheck: 'Check the file',
  importStart: 'Import {count} items',
  importProgress: '{done} of {total}',
  importInvalid: '{count} rows cannot be imported; nothing was sent. Correct them and check again.',
  importDone: '{ok} items imported, {failed} refused.',
  importRow: 'Row {row}',
  importMissingColumn: 'Missing column: {column}',
  labelsTitle: 'Shelf labels',
  labelsChosen: 'Labels for the chosen items ({count})',
  labelsChangedSince: 'Items whose price changed since',
  labelsShow: 'Show labels',
  labelsNone: 'Choose items in the list, or give a date.',
  choose: 'Choose',
  confirmTitle: 'Are you sure?',
  confirmIrreversible: 'This cannot be undone.',
}

export type TextKey = keyof typeof en

const ar: Record<TextKey, string> = {
  appTitle: 'إدارة المتجر',
  langSwitch: 'English',
  signInTitle: 'دخول الموظفين',
  username: 'اسم المستخدم',
  password: 'كلمة المرور',
  signIn: 'دخول',
  signingIn: 'جارٍ الدخول…',
  signOut: 'خروج',
  sessionExpired: 'انتهت جلستك. سجّل الدخول مجددًا للمتابعة؛ ما كتبته محفوظ.',
  signedInAs: 'مسجّل الدخول باسم',
  role: 'الدور',
  navHome: 'الرئيسية',
  navItems: 'الأصناف',
  navLabels: 'ملصقات الرفوف',
  notFoundPage: 'هذه الصفحة غير موجودة.',
  loading: 'جارٍ التحميل…',
  retry: 'أعد المحاولة',
  errNetwork: 'تعذّر الوصول إلى الخادم. تحقّق من الاتصال وحاول مجددًا.',
  errTimeout: 'تأخّر الخادم في الرد. حاول مجددًا.',
  errSession: 'انتهت جلستك. سجّل الدخول مجددًا.',
  errRateLimited: 'طلبات كثيرة. انتظر دقيقة ثم حاول مجددًا.',
  errNotFound: 'الخادم لا يوفّر هذا (غير موجود).',
  errForbidden: 'دورك لا يسمح بهذا.',
  errServer: 'تعذّر على الخادم تنفيذ ذلك. حاول لاحقًا.',
  errRefused: 'رفض الخادم',
  errRequired: 'مطلوب',
  errAmount: 'مبلغ مثل 12.500',
  errWholeNumber: 'عدد صحيح',
  invalidLogin: 'اسم المستخدم أو كلمة المرور غير صحيحة',
  homeTitle: 'اليوم',
  todaySales: 'مبيعات اليوم',
  receipts: 'الإيصالات',
  openSessions: 'جلسات الصرّافين المفتوحة',
  lowStock: 'أصناف منخفضة المخزون',
  pendingOrders: 'طلبات إلكترونية معلّقة',
  syncTitle: 'الإرسال إلى الخادم المركزي',
  syncPending: 'بانتظار الإرسال',
  syncFailing: 'متعثّرة',
  syncGivenUp: 'متروكة',
  syncOldest: 'أقدم انتظار منذ',
  syncLast: 'آخر إرسال',
  never: 'أبدًا',
  noneWaiting: 'لا شيء بالانتظار',
  syncHealthy: 'سليم',
  syncTrouble: 'يحتاج إلى متابعة',
  search: 'بحث',
  category: 'الفئة',
  previous: 'السابق',
  next: 'التالي',
  pageOf: 'صفحة {page} من {pages}',
  rowsTotal: '{total} صفًا',
  noRows: 'لا شيء للعرض.',
  exportCsv: 'تصدير CSV',
  print: 'طباعة',
  cancel: 'إلغاء',
  confirm: 'تأكيد',
  save: 'حفظ',
  saving: 'جارٍ الحفظ…',
  saved: 'تم الحفظ',
  close: 'إغلاق',
  code: 'الرمز',
  nameEn: 'الاسم (إنجليزي)',
  nameAr: 'الاسم (عربي)',
  name: 'الاسم',
  price: 'السعر',
  boxPrice: 'سعر العلبة',
  unitsPerPackage: 'وحدات في العبوة',
  unitType: 'الوحدة',
  barcode: 'الباركود',
  onHand: 'المتوفّر',
  lowStockThreshold: 'حدّ انخفاض المخزون',
  status: 'الحالة',
  active: 'نشط',
  inactive: 'غير نشط',
  updatedAt: 'آخر تعديل',
  newItem: 'صنف جديد',
  editItem: 'تعديل الصنف',
  itemCreated: 'تم إنشاء الصنف',
  importCsv: 'استيراد CSV',
  importTitle: 'استيراد أصناف من ملف CSV',
  importHelp: 'الأعمدة: internal_code و name_en و name_ar و selling_price، واختياريًا sku و category و unit_type و units_per_package و box_selling_price و low_stock_threshold.',
  importCheck: 'افحص الملف',
  importStart: 'استورد {count} صنفًا',
  importProgress: '{done} من {total}',
  importInvalid: '{count} صفًا لا يمكن استيرادها؛ لم يُرسل شيء. صحّحها وافحص مجددًا.',
  importDone: 'استُورد {ok} صنفًا، ورُفض {failed}.',
  importRow: 'الصف {row}',
  importMissingColumn: 'عمود ناقص: {column}',
  labelsTitle: 'ملصقات الرفوف',
  labelsChosen: 'ملصقات الأصناف المختارة ({count})',
  labelsChangedSince: 'الأصناف التي تغيّر سعرها منذ',
  labelsShow: 'اعرض الملصقات',
  labelsNone: 'اختر أصنافًا من القائمة أو حدّد تاريخًا.',
  choose: 'اختيار',
  confirmTitle: 'هل أنت متأكد؟',
  confirmIrreversible: 'لا يمكن التراجع عن هذا.',
}

export const TABLES: Record<Lang, Record<TextKey, string>> = { en, ar }

export function readLang(): Lang {
  try {
    return localStorage.getItem('lang') === 'ar' ? 'ar' : 'en'
  } catch {
    return 'en'
  }
}

let current: Lang = readLang()
const listeners = new Set<() => void>()

export function lang(): Lang {
  return current
}

export function setLang(next: Lang): void {
  current = next
  try {
    localStorage.setItem('lang', next)
  } catch {
    // Storage may be disabled; the choice then lasts for this page.
  }
  applyLang()
  listeners.forEach((listener) => listener())
}

export function onLangChange(listener: () => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function applyLang(): void {
  document.documentElement.lang = current
  document.documentElement.dir = current === 'ar' ? 'rtl' : 'ltr'
}

export function translate(language: Lang, key: TextKey, values: Record<string, string | number> = {}): string {
  return TABLES[language][key].replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole)
}

export function t(key: TextKey, values?: Record<string, string | number>): string {
  return translate(current, key, values)
}

export function formatDateTime(value: string | null | undefined): string {
  if (!value) return ''
  const time = new Date(value)
  if (Number.isNaN(time.getTime())) return value
  return time.toLocaleString(current === 'ar' ? 'ar' : 'en-GB', { dateStyle: 'medium', timeStyle: 'short' })
}
