import { describe, expect, it } from 'vitest'
import { platformOf } from './platform'

describe('platformOf', () => {
  it.each([
    { name: 'host says windows on a Linux engine', host: 'windows', p: 'Linux x86_64', ua: '', want: 'windows' },
    { name: 'host says linux', host: 'linux', p: 'Win32', ua: '', want: 'linux' },
    { name: 'host says macos', host: 'macos', p: 'Linux x86_64', ua: '', want: 'macos' },
    { name: 'unknown host answer falls back to the engine', host: 'beos', p: 'Linux x86_64', ua: '', want: 'linux' },
    { name: 'no host, Mac platform text', host: undefined, p: 'MacIntel', ua: '', want: 'macos' },
    { name: 'no host, empty platform text, Linux user agent', host: undefined, p: '', ua: 'Mozilla/5.0 (X11; Linux x86_64)', want: 'linux' },
    { name: 'no host, Windows', host: undefined, p: 'Win32', ua: 'Mozilla/5.0 (Windows NT 10.0)', want: 'windows' },
    { name: 'platform text wins over the user agent', host: undefined, p: 'Win32', ua: 'Mozilla/5.0 (X11; Linux x86_64)', want: 'windows' },
  ])('$name', ({ host, p, ua, want }) => {
    expect(platformOf({ host, platform: p, userAgent: ua })).toBe(want)
  })
})
