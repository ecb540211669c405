export type Platform = 'windows' | 'macos' | 'linux'

type HostGlobal = { __ZORVANE__?: { platform?: unknown } }

function isPlatform(value: unknown): value is Platform {
  return value === 'windows' || value === 'macos' || value === 'linux'
}

/**
 * The platform the page runs on. The host says so itself, which lets tests
 * put the page on any platform; without a host answer the web view's own
 * platform text decides (its user agent when the text is empty).
 */
export function platformOf(scope: Window & HostGlobal = window as Window & HostGlobal): Platform {
  const told = scope.__ZORVANE__?.platform
  if (isPlatform(told)) return told
  const nav = scope.navigator
  const text = nav.platform || nav.userAgent || ''
  if (text.includes('Mac')) return 'macos'
  if (text.includes('Linux')) return 'linux'
  return 'windows'
}
