// @vitest-environment node
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import { fileURLToPath } from 'node:url'
import { JSDOM } from 'jsdom'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

// The host embeds the build output as a fixed table of seven files, so the
// shape of the output is part of the contract between page and program.

const uiDir = fileURLToPath(new URL('..', import.meta.url))
let dist = ''
let ownBuild = ''

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name)
    return statSync(full).isDirectory() ? listFiles(full) : ['/' + relative(dist, full).split('\\').join('/')]
  })
}

beforeAll(async () => {
  const given = process.env.ZORVANE_UI_DIST
  if (given && existsSync(join(given, 'index.html'))) {
    dist = given
    return
  }
  ownBuild = mkdtempSync(join(tmpdir(), 'zorvane-ui-dist-'))
  // The test runner's own NODE_ENV would give a development build of React.
  const mode = process.env.NODE_ENV
  process.env.NODE_ENV = 'production'
  try {
    await build({
      root: uiDir,
      configFile: join(uiDir, 'vite.config.ts'),
      logLevel: 'error',
      build: { outDir: ownBuild, emptyOutDir: true },
    })
  } finally {
    process.env.NODE_ENV = mode
  }
  dist = ownBuild
}, 120_000)

afterAll(() => {
  if (ownBuild) rmSync(ownBuild, { recursive: true, force: true })
})

const keyPatterns: Record<string, RegExp> = {
  entry: /^\/index\.html$/,
  script: /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/,
  style: /^\/assets\/index-[A-Za-z0-9_-]{8}\.css$/,
  geist: /^\/assets\/Geist-Variable-[A-Za-z0-9_-]{8}\.woff2$/,
  geistMono: /^\/assets\/GeistMono-Variable-[A-Za-z0-9_-]{8}\.woff2$/,
  icon: /^\/icon\.svg$/,
  eye: /^\/zorvane-eye\.svg$/,
}

function key(kind: keyof typeof keyPatterns): string {
  const found = listFiles(dist).filter((f) => keyPatterns[kind].test(f))
  expect(found, kind).toHaveLength(1)
  return found[0]
}

const read = (k: string) => readFileSync(join(dist, k))

describe('page build output', () => {
  it('is exactly the seven files of the asset table', () => {
    const files = listFiles(dist).sort()
    expect(files).toHaveLength(7)
    for (const [kind, pattern] of Object.entries(keyPatterns)) {
      expect(files.filter((f) => pattern.test(f)), kind).toHaveLength(1)
    }
  })

  it('has an entry document that names the one script and the one stylesheet', () => {
    const doc = new JSDOM(read('/index.html').toString('utf8')).window.document
    const root = doc.documentElement
    expect(root.getAttribute('lang')).toBe('en')
    expect([...root.classList].slice(0, 2)).toEqual(['dark', 'scroll-smooth'])
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')?.toUpperCase()).toBe('UTF-8')
    expect(doc.querySelector('meta[name=viewport]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0',
    )
    expect(doc.title).toBe('zorvane')
    const icons = doc.querySelectorAll('link[rel=icon]')
    expect(icons).toHaveLength(1)
    expect(icons[0].getAttribute('href')).toBe('/icon.svg')
    expect(icons[0].getAttribute('type')).toBe('image/svg+xml')

    const scripts = [...doc.querySelectorAll('script')]
    expect(scripts.map((s) => [s.getAttribute('type'), s.getAttribute('src')])).toEqual([
      ['module', key('script')],
    ])
    const sheets = [...doc.querySelectorAll('link[rel=stylesheet]')]
    expect(sheets.map((l) => l.getAttribute('href'))).toEqual([key('style')])
    expect(doc.querySelectorAll('link[rel=modulepreload], link[rel=preload]')).toHaveLength(0)

    expect([...doc.body.classList]).toEqual(['font-sans', 'antialiased', 'text-foreground'])
    expect(doc.body.children).toHaveLength(1)
    const mount = doc.body.children[0]
    expect(mount.id).toBe('root')
    expect(mount.childNodes).toHaveLength(0)
  })

  // Every start parses the whole script, and the host keeps it compressed.
  it('keeps the script within 450 kB, and 120 kB once compressed', () => {
    const script = read(key('script'))
    const packed = brotliCompressSync(script, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } })
    expect(script.length).toBeLessThanOrEqual(450_000)
    expect(packed.length).toBeLessThanOrEqual(120_000)
  })

  it('serves the eye mark under both names with the same bytes', () => {
    const icon = read('/icon.svg')
    expect(read('/zorvane-eye.svg').equals(icon)).toBe(true)
    const svg = new JSDOM(icon.toString('utf8'), { contentType: 'image/svg+xml' }).window.document.documentElement
    expect(svg.getAttribute('viewBox')).toBe('0 0 200 200')
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['512', '512'])
    const radii = [...svg.querySelectorAll('circle')].map((c) => c.getAttribute('r'))
    expect(radii).toEqual(['88', '68', '88', '18'])
  })

  it.each([
    { kind: 'geist' as const, family: 'Geist', source: 'geist-sans/Geist-Variable.woff2' },
    { kind: 'geistMono' as const, family: 'Geist Mono', source: 'geist-mono/GeistMono-Variable.woff2' },
  ])('ships $family as one variable WOFF2 file used by the stylesheet', ({ kind, family, source }) => {
    const font = read(key(kind))
    expect(font.subarray(0, 4).toString('latin1')).toBe('wOF2')
    const packaged = readFileSync(join(uiDir, 'node_modules/geist/dist/fonts', source))
    expect(font.equals(packaged)).toBe(true)

    const css = read(key('style')).toString('utf8')
    const faces = css.match(/@font-face\{[^}]*\}/g) ?? []
    const face = faces.find((f) => f.includes(key(kind)))
    expect(face, `@font-face for ${family}`).toBeDefined()
    expect(face).toMatch(new RegExp(`font-family:\\s*"?${family}"?[;}]`))
    expect(face).toMatch(/font-weight:\s*100 900/)
    expect(face).toMatch(/font-display:\s*swap/)
  })
})
