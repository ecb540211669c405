import { describe, expect, it } from 'vitest'
import { environmentBadge, isPaired, scheduleTimezoneOf, siteIdOf, siteNameOf, statusSentence, statusViewOf } from './site'

const running = { installed: true, running: true, statusFile: { stale: false } }
const paired = { firebase: { enabled: true, site_id: 's1' } }

describe('site of the machine', () => {
  it('takes the name and time zone only from a status file that speaks for the same site', () => {
    const status = { firebase: { site_id: 's2', site_name: 'Other', schedule_timezone: 'Europe/Oslo' } }
    expect(siteNameOf(paired, status)).toBe('s1')
    expect(scheduleTimezoneOf(paired, status)).toBe('')
    const same = { firebase: { site_id: 's1', site_name: 'Plant', schedule_timezone: 'Europe/Oslo' } }
    expect(siteNameOf(paired, same)).toBe('Plant')
    expect(scheduleTimezoneOf(paired, same)).toBe('Europe/Oslo')
    expect(siteIdOf({ firebase: 'nonsense' }, same)).toBe('s1')
    expect(isPaired(null)).toBeUndefined()
    expect(isPaired({ firebase: { enabled: true, site_id: '' } })).toBe(false)
  })
})

describe('statusViewOf', () => {
  it.each([
    ['no record', null, {}, paired, 'checking', 'muted'],
    ['stale status file', { ...running, statusFile: { stale: true } }, {}, paired, 'service not running', 'error'],
    ['not installed', { installed: false, running: false }, {}, paired, 'service not running', 'error'],
    ['disabled', running, { firebase: { connected: true } }, { firebase: { enabled: false, site_id: 's1' } }, 'disabled', 'muted'],
    ['removed', running, {}, { firebase: { enabled: true, site_id: '' } }, 'removed from site', 'error'],
    ['connected', running, { firebase: { connected: true } }, paired, 'connected', 'ok'],
    ['auth', running, { health: { error_code: 'auth_error' } }, paired, 'authentication required', 'warn'],
    ['no config yet', running, { firebase: { connected: false } }, null, 'disconnected', 'error'],
  ])('%s', (_name, service, status, config, label, tone) => {
    const v = statusViewOf(service, status, config)
    expect([v.label, v.tone, v.serviceDown]).toEqual([label, tone, label === 'service not running'])
  })
})

describe('statusSentence', () => {
  const v = (label: string) => ({ label, tone: 'ok', serviceDown: false }) as Parameters<typeof statusSentence>[0]
  it.each([
    ['connected', 'Plant', 'pc1', 'pc1 is ', ' to Plant'],
    ['connected', '', 'pc1', 'pc1 is ', ''],
    ['disconnected', 'Plant', 'pc1', 'pc1 is ', ' from Plant'],
    ['service not running', 'Plant', 'pc1', '', ' on pc1'],
    ['removed from site', 'Plant', 'pc1', 'pc1 was ', ''],
    ['authentication required', 'Plant', 'pc1', '', ' for pc1'],
    ['checking', 'Plant', 'pc1', '', ''],
    ['connected', 'Plant', null, '', ' · Plant'],
    ['disabled', '', null, '', ''],
  ])('%s / site %j / host %j', (label, site, host, before, after) => {
    expect(statusSentence(v(label), site, host)).toEqual({ before, after })
  })
})

describe('environmentBadge', () => {
  it.each([
    ['no config', null, null],
    ['production api', { firebase: { api_base: 'https://app.zorvane.com/api' }, environment: 'development' }, null],
    ['development api wins over environment', { firebase: { api_base: 'https://dev.zorvane.com/api' }, environment: 'production' }, 'dev'],
    ['other api host with port', { firebase: { api_base: 'http://localhost:5001/x' } }, 'localhost:5001'],
    ['unparsable api falls back', { firebase: { api_base: 'not a url' }, environment: 'development' }, 'dev'],
    ['staging', { environment: 'staging' }, 'staging'],
    ['production', { environment: 'production' }, null],
    ['not a text', { environment: 7 }, null],
  ])('%s', (_name, config, badge) => {
    expect(environmentBadge(config)).toBe(badge)
  })
})
