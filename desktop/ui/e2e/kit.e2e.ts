import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { describe, expect, inject, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('gallery')

type UsedFont = { familyName: string; isCustomFont: boolean; glyphCount: number }

// The fonts the renderer really drew a node's text with, from the browser's
// own layout: the only way to see that no glyph fell back to a system font.
async function fontsDrawing(page: Page, selector: string): Promise<UsedFont[]> {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('DOM.enable')
  await cdp.send('CSS.enable')
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 })
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector })
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId })
  await cdp.detach()
  return fonts
}

const tokens = ['--background', '--block-3', '--block-6', '--block-3-bar', '--block-6-ink', '--primary'] as const

async function readTokens(page: Page) {
  return page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement)
    return {
      colorScheme: style.colorScheme,
      values: Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()])),
    }
  }, tokens as unknown as string[])
}

describe.each(['light', 'dark'] as const)('the kit in the %s palette', (theme) => {
  it('draws its text in Geist and Geist Mono with no fallback font', async () => {
    const { page, errors } = await pages.open({ path: `/e2e/gallery/?theme=${theme}`, colorScheme: theme })
    await page.evaluate(() => document.fonts.ready)

    const faces = await page.evaluate(() =>
      [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ''), status: f.status })),
    )
    expect(faces).toEqual(
      expect.arrayContaining([
        { family: 'Geist', status: 'loaded' },
        { family: 'Geist Mono', status: 'loaded' },
      ]),
    )

    for (const [selector, family] of [
      ['[data-testid="sans-sample"]', 'Geist'],
      ['[data-testid="mono-sample"]', 'Geist Mono'],
      ['[data-slot="button"][data-variant="default"]', 'Geist'],
    ] as const) {
      const used = await fontsDrawing(page, selector)
      expect(used.length, selector).toBeGreaterThan(0)
      for (const font of used) {
        expect(font.isCustomFont, `${selector} drawn with ${font.familyName}`).toBe(true)
        expect(font.familyName.startsWith(family), `${selector} drawn with ${font.familyName}`).toBe(true)
      }
    }

    const { colorScheme } = await readTokens(page)
    expect(colorScheme).toBe(theme)
    await page.screenshot({ path: join(inject('shotsDir'), `kit-${theme}.png`), fullPage: true })
    expect(errors).toEqual([])
  })
})

describe('field rows', () => {
  it('dim the label of a disabled control only', async () => {
    const { page } = await pages.open()
    const opacity = (name: string) =>
      page.getByText(name, { exact: true }).evaluate((el) => getComputedStyle(el).opacity)
    expect(await opacity('Locked switch')).toBe('0.5')
    expect(await opacity('Off switch')).toBe('1')
  })
})

describe('palette switch', () => {
  it('changes the themed tokens but keeps the blocks that have no dark value', async () => {
    const light = await readTokens((await pages.open({ path: '/e2e/gallery/?theme=light' })).page)
    const dark = await readTokens((await pages.open({ path: '/e2e/gallery/?theme=dark' })).page)
    for (const name of tokens) expect(light.values[name], name).not.toBe('')
    expect(dark.values['--block-3']).toBe(light.values['--block-3'])
    expect(dark.values['--block-6']).toBe(light.values['--block-6'])
    for (const name of ['--background', '--primary', '--block-3-bar', '--block-6-ink']) {
      expect(dark.values[name], name).not.toBe(light.values[name])
    }
  })
})
