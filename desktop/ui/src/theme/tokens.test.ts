// @vitest-environment node
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'

// The palette's rules, checked on the style sheet itself: a wrong or missing
// dark value does not break any component test but shows on every screen.

const css = readFileSync(new URL('./tokens.css', import.meta.url), 'utf8')

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`)
  const body = css.slice(start, css.indexOf('\n}', start))
  return new Map([...body.matchAll(/^\s*(--[a-z0-9-]+):\s*([^;]+);/gm)].map((m) => [m[1], m[2].trim()]))
}

const light = block(':root')
const dark = block('.dark')
const inDark = (name: string) => dark.get(name) ?? light.get(name)
const lightness = (value: string | undefined) => Number(/^oklch\(([\d.]+)%/.exec(value ?? '')?.[1])
const hue = (value: string | undefined) => /^oklch\([\d.]+% [\d.]+ ([\d.]+)/.exec(value ?? '')?.[1]
const blocks = [1, 2, 3, 4, 5, 6, 7, 8]

describe('theme tokens', () => {
  it('declares all 138 tokens in the light palette and nothing only in the dark one', () => {
    expect(light.size).toBe(138)
    for (const name of dark.keys()) expect(light.has(name), name).toBe(true)
  })

  it.each([
    ['--radius', '0.375rem', '0.375rem'],
    ['--background', 'oklch(97.5% .006 250)', 'oklch(14.5% .03 250)'],
    ['--primary', 'oklch(48% .105 218)', 'oklch(75% .18 195)'],
    ['--ring', 'oklch(48% .105 218)', 'oklch(75% .18 195)'],
    ['--accent-cyan', 'oklch(48% .105 218)', 'oklch(75% .18 195)'],
    ['--destructive', 'oklch(52% .2 27)', 'oklch(70.4% .191 22.216)'],
    ['--btn-hover', 'oklab(55% -.0410424 -.112763/.14)', 'oklab(62% -.0547232 -.150351/.26)'],
    ['--success-solid', 'oklch(52.7% .154 150.069)', 'oklch(52.7% .154 150.069)'],
    ['--info-solid', 'oklch(54.6% .245 262.881)', 'oklch(54.6% .245 262.881)'],
    ['--block-3', 'oklch(50.8% .118 165.612)', 'oklch(50.8% .118 165.612)'],
    ['--block-6', 'oklch(52% .105 223.128)', 'oklch(52% .105 223.128)'],
    ['--eye-wash-core', '0', '1'],
    ['--eye-wash-disc', '.82', '0'],
    ['--eye-sheen', '.85', '.7'],
  ])('%s is %s light and %s dark', (name, lightValue, darkValue) => {
    expect(light.get(name)).toBe(lightValue)
    expect(inDark(name)).toBe(darkValue)
  })

  it.each(blocks)('block %i: one foreground in both palettes, bar and ink of its own hue', (n) => {
    const base = `--block-${n}`
    expect(dark.has(`${base}-foreground`)).toBe(false)
    expect(light.get(`${base}-foreground`)).toBe(n === 2 ? 'oklch(21% .034 264.665)' : 'oklch(100% 0 0)')
    expect(light.get(`${base}-bar`)).toBe(light.get(base))
    expect(lightness(light.get(`${base}-ink`))).toBeLessThan(lightness(light.get(base)))
    expect(lightness(dark.get(`${base}-bar`))).toBeGreaterThan(lightness(inDark(base)))
    expect(lightness(dark.get(`${base}-ink`))).toBeGreaterThan(lightness(dark.get(`${base}-bar`)))
    for (const part of ['-bar', '-ink']) {
      expect(hue(light.get(base + part)), `light ${part}`).toBe(hue(light.get(base)))
      expect(hue(dark.get(base + part)), `dark ${part}`).toBe(hue(light.get(base)))
    }
  })

  it.each(['danger', 'warning', 'success', 'info'])('%s solid foreground is white unless it sits on warning', (family) => {
    expect(light.get(`--${family}-solid-foreground`)).toBe(
      family === 'warning' ? 'oklch(21% .034 264.665)' : 'oklch(100% 0 0)',
    )
  })
})
