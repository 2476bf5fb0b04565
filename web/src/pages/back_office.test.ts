import { describe, expect, it, vi } from 'vitest'

// The pages' modules listen to the browser's history when loaded; the tests run without a page.
vi.hoisted(() => { (globalThis as { window?: unknown }).window ??= { addEventListener: () => {} } })
import { screensFor } from '../lib/nav'
import { memberBody, NEW_MEMBER_FIELDS, memberName } from './members'
import { distributionBody, expenseBody } from './accounts'
import { REPORTS, chartSeries, reportCsv } from './report_specs'
import { campaignBody } from './campaigns'

describe('screens by role', () => {
  it.each([
    ['cashier', ['/members', '/notifications'], ['/members/iban-queue', '/expenses', '/reports', '/audit-log', '/fiscal-years', '/campaigns']],
    ['iban_staff', ['/members/iban-queue'], ['/expenses', '/distributions', '/reports']],
    ['expenses_staff', ['/expenses'], ['/fiscal-years', '/statements', '/distributions', '/members/iban-queue']],
    ['supervisor', ['/notifications'], ['/reports', '/audit-log', '/expenses']],
    ['supermarket_manager', ['/members/iban-queue', '/expenses', '/fiscal-years', '/statements', '/distributions', '/reports', '/audit-log', '/campaigns'], []],
  ])('%s', (role, shown, hidden) => {
    const paths = screensFor(role).map((screen) => screen.path)
    expect(paths).toEqual(expect.arrayContaining(shown))
    for (const path of hidden) expect(paths).not.toContain(path)
  })
})

describe('request bodies', () => {
  it('sends a new member with its number as a number and leaves empty fields out', () => {
    expect(memberBody({ box_number: ' 42 ', first_name_ar: 'علي', email: '  ', initial_contribution: '100.500' }, NEW_MEMBER_FIELDS))
      .toEqual({ box_number: 42, first_name_ar: 'علي', initial_contribution: '100.500' })
    expect(memberName({ first_name_ar: 'علي', second_name_ar: 'حسن', third_name_ar: null, last_name_ar: 'الكويتي' })).toBe('علي حسن الكويتي')
  })
  it('sends a campaign without an empty schedule', () => {
    expect(campaignBody({ name: ' Eid ', template_name: 'eid_offers', target_audience: 'all_members', scheduled_at: ' ' }))
      .toEqual({ name: 'Eid', template_name: 'eid_offers', target_audience: 'all_members' })
  })
  it('keeps amounts and percentages as the decimal text typed', () => {
    expect(expenseBody({ category_id: 'c1', amount: '0.100', expense_date: '2026-03-01', payment_method: 'cash', fiscal_year_id: 'fy', notes: '' }))
      .toEqual({ category_id: 'c1', amount: '0.100', expense_date: '2026-03-01', payment_method: 'cash', fiscal_year_id: 'fy' })
    expect(distributionBody({ year: '2026', fiscal_year_id: 'fy', net_profit: '1000.005', social_fund_percent: '12.5', board_bonus_percent: '' }, undefined))
      .toEqual({ year: 2026, fiscal_year_id: 'fy', net_profit: '1000.005', social_fund_percent: '12.5' })
  })
})

describe('reports', () => {
  it('downloads the amounts as the screen shows them, from the server\'s text without floating point', () => {
    const sales = REPORTS.find((report) => report.id === 'sales')!
    const data = { rows: [{ payment_method: 'cash', count: 3, total: '0.30000000000000004' }, { payment_method: '=cmd', count: 1, total: '400.0' }], facts: [] }
    expect(reportCsv(sales, data)).toEqual({
      header: ['payment_method', 'count', 'total'],
      rows: [['cash', 3, '0.300'], ['=cmd', 1, '400.000']],
    })
  })
  it('draws unreadable figures as zero bars', () => {
    expect(chartSeries([{ name: 'a', v: '12.5' }, { name: 'b', v: '' }, { name: null, v: 'x' }], { name: 'name', value: 'v' }))
      .toEqual({ names: ['a', 'b', ''], values: [12.5, 0, 0] })
  })
  it('asks for dates only for reports over a period', () => {
    expect(REPORTS.filter((report) => !report.dates).map((report) => report.id)).toEqual(['inventory'])
  })
})
