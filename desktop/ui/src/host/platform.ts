export type Platform = 'windows' | 'macos' | 'linux'

export interface PlatformSource {
  /** What the host says, when it says anything. */
  host?: string
  /** The web view's platform text. */
  platform?: string
  userAgent?: string
}

/**
 * The platform the page takes its branches for. The host's own word wins;
 * without one, the web view's platform text (or its user agent when that is
 * empty) decides: "Mac" → macos, "Linux" → linux, anything else windows.
 */
export function platformOf(source: PlatformSource = navigatorSource()): Platform {
  const host = source.host
  if (host === 'windows' || host === 'macos' || host === 'linux') return host
  const text = source.platform ? source.platform : (source.userAgent ?? '')
  if (text.includes('Mac')) return 'macos'
  if (text.includes('Linux')) return 'linux'
  return 'windows'
}

function navigatorSource(): PlatformSource {
  const nav = typeof navigator === 'undefined' ? undefined : navigator
  return { platform: nav?.platform ?? '', userAgent: nav?.userAgent ?? '' }
}
