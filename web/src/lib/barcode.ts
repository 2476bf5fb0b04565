// Barcodes for shelf labels, as the widths of alternating bars and spaces (in modules, bar
// first): EAN-13 when the code is a valid EAN-13, otherwise Code 128 (set B: printable ASCII).

const EAN_L = ['0001101', '0011001', '0010011', '0111101', '0100011', '0110001', '0101111', '0111011', '0110111', '0001011']
const EAN_R = EAN_L.map((pattern) => [...pattern].map((bit) => (bit === '1' ? '0' : '1')).join(''))
const EAN_G = EAN_R.map((pattern) => [...pattern].reverse().join(''))
// Which left-hand digits use the G set, by the first digit (it is carried by this choice).
const EAN_PARITY = ['LLLLLL', 'LLGLGG', 'LLGGLG', 'LLGGGL', 'LGLLGG', 'LGGLLG', 'LGGGLL', 'LGLGLG', 'LGLGGL', 'LGGLGL']

export function isEan13(code: string): boolean {
  if (!/^\d{13}$/.test(code)) return false
  const digits = [...code].map(Number)
  const sum = digits.slice(0, 12).reduce((total, digit, index) => total + digit * (index % 2 ? 3 : 1), 0)
  return (10 - (sum % 10)) % 10 === digits[12]
}

// The 95 modules of an EAN-13 symbol, '1' for a bar.
export function ean13Modules(code: string): string {
  const digits = [...code].map(Number)
  const parity = EAN_PARITY[digits[0]]
  let modules = '101'
  for (let i = 1; i <= 6; i += 1) modules += (parity[i - 1] === 'G' ? EAN_G : EAN_L)[digits[i]]
  modules += '01010'
  for (let i = 7; i <= 12; i += 1) modules += EAN_R[digits[i]]
  return modules + '101'
}

// Code 128 symbols 0 to 106 (103 to 105 start A, B, C; 106 stop), as bar and space widths.
export const CODE128 = [
  '212222', '222122', '222221', '121223', '121322', '131222', '122213', '122312', '132212', '221213',
  '221312', '231212', '112232', '122132', '122231', '113222', '123122', '123221', '223211', '221132',
  '221231', '213212', '223112', '312131', '311222', '321122', '321221', '312212', '322112', '322211',
  '212123', '212321', '232121', '111323', '131123', '131321', '112313', '132113', '132311', '211313',
  '231113', '231311', '112133', '112331', '132131', '113123', '113321', '133121', '313121', '211331',
  '231131', '213113', '213311', '213131', '311123', '311321', '331121', '312113', '312311', '332111',
  '314111', '221411', '431111', '111224', '111422', '121124', '121421', '141122', '141221', '112214',
  '112412', '122114', '122411', '142112', '142211', '241211', '221114', '413111', '241112', '134111',
  '111242', '121142', '121241', '114212', '124112', '124211', '411212', '421112', '421211', '212141',
  '214121', '412121', '111143', '111341', '131141', '114113', '114311', '411113', '411311', '113141',
  '114131', '311141', '411131', '211412', '211214', '211232', '2331112',
]
const START_B = 104
const STOP = 106

// Whether set B can carry the code: printable ASCII only.
export function fitsCode128(code: string): boolean {
  return code.length > 0 && /^[\x20-\x7e]+$/.test(code)
}

// The symbol values of a Code 128 B barcode: start, data, check, stop.
export function code128Values(code: string): number[] {
  const data = [...code].map((char) => char.charCodeAt(0) - 32)
  const check = data.reduce((sum, value, index) => sum + value * (index + 1), START_B) % 103
  return [START_B, ...data, check, STOP]
}

export function code128Modules(code: string): string {
  let modules = ''
  for (const value of code128Values(code)) {
    ;[...CODE128[value]].forEach((width, index) => { modules += (index % 2 ? '0' : '1').repeat(Number(width)) })
  }
  return modules
}

export interface Barcode {
  kind: 'ean13' | 'code128'
  modules: string
}

// The barcode a label prints for `code`, or null when no symbology here can carry it.
export function barcodeFor(code: string): Barcode | null {
  if (isEan13(code)) return { kind: 'ean13', modules: ean13Modules(code) }
  if (fitsCode128(code)) return { kind: 'code128', modules: code128Modules(code) }
  return null
}

// The bars of a module string as [start, width] runs, for drawing.
export function barRuns(modules: string): [number, number][] {
  const runs: [number, number][] = []
  for (let i = 0; i < modules.length; i += 1) {
    if (modules[i] !== '1') continue
    const start = i
    while (i + 1 < modules.length && modules[i + 1] === '1') i += 1
    runs.push([start, i - start + 1])
  }
  return runs
}
