import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('app')

describe('the dashboard page', () => {
  it.each(['linux', 'windows'] as const)('boots against the host on %s', async (platform) => {
    const { page, host, errors } = await pages.open({ platform })
    await page.locator('#root > [data-slot="app-root"]').waitFor()
    const seen = await page.evaluate(() => ({
      platform: (window as unknown as { __ZORVANE__: { platform: string } }).__ZORVANE__.platform,
      frozen: Object.isFrozen((window as unknown as { __ZORVANE__: object }).__ZORVANE__),
      rootClasses: [...document.documentElement.classList],
      title: document.title,
    }))
    expect(seen).toEqual({ platform, frozen: true, rootClasses: ['dark', 'scroll-smooth'], title: 'zorvane' })
    // Every call the page made was one the host could answer.
    for (const call of await host.calls()) expect(call.name).not.toBe('')
    expect(errors).toEqual([])
  })
})
