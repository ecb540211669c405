import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { usePages } from './harness'

const pages = usePages('gallery')

const focusInsideDialog = (page: Page) =>
  page.evaluate(() => {
    const dialog = document.querySelector('[role="dialog"]')
    return dialog !== null && dialog.contains(document.activeElement)
  })

const titlebarCover = (page: Page) =>
  page.evaluate(() => getComputedStyle(document.querySelector('[data-titlebar]')!, '::after').opacity)

describe('dialog', () => {
  it('keeps keyboard focus inside while open and closes on Escape, handing focus back', async () => {
    const { page, errors } = await pages.open()
    const trigger = page.getByRole('button', { name: 'Open dialog' })
    await trigger.click()
    await expect.poll(() => page.getByRole('dialog').isVisible()).toBe(true)
    expect(await focusInsideDialog(page)).toBe(true)

    // More presses than the dialog has stops, both ways round.
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press(key)
        expect(await focusInsideDialog(page), `${key} #${i + 1}`).toBe(true)
      }
    }

    await page.keyboard.press('Escape')
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0)
    expect(await trigger.evaluate((el) => el === document.activeElement)).toBe(true)
    expect(errors).toEqual([])
  })

  it('dims the title bar while open and ignores presses on it', async () => {
    // Reduced motion makes the cover's state readable at once.
    const { page } = await pages.open({ reducedMotion: 'reduce' })
    expect(await titlebarCover(page)).toBe('0')
    await page.getByRole('button', { name: 'Open dialog' }).click()
    await expect.poll(() => titlebarCover(page)).toBe('1')
    // Under reduced motion the panel appears at once instead of growing.
    expect(
      await page.getByRole('dialog').evaluate((el) => parseFloat(getComputedStyle(el).animationDuration)),
    ).toBeLessThan(0.001)

    const bar = await page.locator('[data-titlebar]').boundingBox()
    await page.mouse.click(bar!.x + bar!.width - 40, bar!.y + bar!.height / 2)
    expect(await page.getByRole('dialog').count()).toBe(1)

    // A press on the overlay is a press outside the panel.
    await page.mouse.click(10, 600)
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0)
    await expect.poll(() => titlebarCover(page)).toBe('0')
  })
})

describe('layers inside a dialog', () => {
  const dialogs = (page: Page) => page.locator('[role="dialog"]').count()
  const lists = (page: Page) => page.locator('[role="listbox"],[role="menu"]').count()
  const openList = async (page: Page) => {
    await page.locator('[role="dialog"] [data-slot="select-trigger"]').click()
    await page.getByRole('listbox').waitFor()
    // The chosen option takes the focus, so the keys work on the list at once.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-selected'))).toBe('true')
  }

  it.each([
    {
      why: 'an option chosen with the pointer',
      close: (page: Page) => page.getByRole('option', { name: 'Every week' }).click(),
      shown: 'Every week',
    },
    { why: 'Escape in the list', close: (page: Page) => page.keyboard.press('Escape'), shown: 'Every day' },
    { why: 'a press on the overlay beside the list', close: (page: Page) => page.mouse.click(10, 600), shown: 'Every day' },
  ])('$why closes the list and leaves the dialog open', async ({ close, shown }) => {
    const { page, errors } = await pages.open({ reducedMotion: 'reduce' })
    await page.getByRole('button', { name: 'Schedule a backup' }).click()
    await openList(page)
    await close(page)
    await expect.poll(() => lists(page)).toBe(0)
    expect(await dialogs(page)).toBe(1)
    const trigger = page.locator('[role="dialog"] [data-slot="select-trigger"]')
    expect(await trigger.textContent()).toBe(shown)
    expect(await trigger.evaluate((el) => el === document.activeElement)).toBe(true)
    // The next press on the overlay is the dialog's own.
    await page.mouse.click(10, 600)
    await expect.poll(() => dialogs(page)).toBe(0)
    expect(errors).toEqual([])
  })

  it.each([
    { why: 'with the pointer', choose: (page: Page) => page.getByRole('menuitem', { name: 'Run now' }).click() },
    { why: 'with the keyboard', choose: (page: Page) => page.keyboard.press('Enter') },
  ])('a menu item chosen $why inside a dialog closes the menu and leaves the dialog open', async ({ why, choose }) => {
    const { page, errors } = await pages.open({ reducedMotion: 'reduce' })
    await page.getByRole('button', { name: 'Schedule a backup' }).click()
    const more = page.getByRole('button', { name: 'More' })
    if (why === 'with the pointer') await more.click()
    else {
      await more.focus()
      await page.keyboard.press('Enter')
      // Opened from the keyboard, the first item takes the focus.
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Run now')
    }
    await choose(page)
    await expect.poll(() => lists(page)).toBe(0)
    expect(await dialogs(page)).toBe(1)
    expect(errors).toEqual([])
  })
})

describe('hover sweep', () => {
  const sweep = (page: Page, name: string) =>
    page.getByRole('button', { name, exact: true }).evaluate((el) => {
      const before = getComputedStyle(el, '::before')
      return { display: before.display, transform: before.transform }
    })

  it('shows the wash at once under reduced motion and never on a disabled button', async () => {
    const { page } = await pages.open({ reducedMotion: 'reduce' })
    expect((await sweep(page, 'default')).transform).toBe('matrix(0, 0, 0, 1, 0, 0)')
    await page.getByRole('button', { name: 'default', exact: true }).hover()
    await expect.poll(async () => (await sweep(page, 'default')).transform).toBe('matrix(1, 0, 0, 1, 0, 0)')
    expect((await sweep(page, 'disabled')).display).toBe('none')
  })

  it('grows the link highlight behind the text when its button is hovered', async () => {
    const { page } = await pages.open({ reducedMotion: 'reduce' })
    const button = page.getByRole('button', { name: 'link', exact: true })
    const block = () => button.locator('.hl-link').evaluate((el) => getComputedStyle(el).backgroundSize.split(',').pop()!.trim())
    expect(await block()).toBe('0% 100%')
    await button.hover()
    await expect.poll(block).toBe('100% 100%')
  })
})

describe('select and menu', () => {
  it('opens the select list below its trigger and takes the chosen item', async () => {
    // Without motion the list is measured where it settles, not mid-slide.
    const { page } = await pages.open({ reducedMotion: 'reduce' })
    const trigger = page.getByRole('combobox', { name: 'repeat' })
    // While the list is open the rest of the page is hidden from assistive
    // technology, the trigger included, so measure it first.
    const t = await trigger.boundingBox()
    await trigger.click()
    const list = page.locator('[data-slot="select-content"]')
    await list.waitFor()
    expect(await list.getAttribute('data-side')).toBe('bottom')
    const l = await list.boundingBox()
    expect(l!.y).toBeCloseTo(t!.y + t!.height + 4, 0)
    expect(l!.width).toBeGreaterThanOrEqual(t!.width)
    await page.getByRole('option', { name: 'Every week' }).click()
    await expect.poll(() => list.count()).toBe(0)
    expect(await trigger.textContent()).toBe('Every week')
  })

  it('closes the menu on Escape and gives focus back to its trigger', async () => {
    const { page } = await pages.open()
    const trigger = page.getByRole('button', { name: 'Menu' })
    await trigger.click()
    await page.getByRole('menu').waitFor()
    await page.keyboard.press('ArrowDown')
    expect(await page.getByRole('menuitem', { name: 'Rename' }).evaluate((el) => el === document.activeElement)).toBe(
      true,
    )
    await page.keyboard.press('Escape')
    await expect.poll(() => page.getByRole('menu').count()).toBe(0)
    expect(await trigger.evaluate((el) => el === document.activeElement)).toBe(true)
  })
})

describe('kit sizes at the smallest window', () => {
  const smallest = { width: 780, height: 540 }

  it('caps a tall dialog at the space below the title bar and scrolls it, with the caller width in force', async () => {
    const { page, errors } = await pages.open({ viewport: smallest })
    await page.getByRole('button', { name: 'Open tall dialog' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.waitFor()
    await expect.poll(async () => (await dialog.boundingBox())?.width).toBe(384)
    const box = (await dialog.boundingBox())!
    const bar = (await page.locator('[data-titlebar]').boundingBox())!
    expect(box.y).toBeGreaterThanOrEqual(bar.y + bar.height)
    expect(box.y + box.height).toBeLessThanOrEqual(smallest.height)
    // The last button is reachable by scrolling the panel, and works.
    const done = page.getByRole('button', { name: 'Done' })
    await done.scrollIntoViewIfNeeded()
    const doneBox = (await done.boundingBox())!
    expect(doneBox.y + doneBox.height).toBeLessThanOrEqual(smallest.height)
    await done.click()
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0)
    expect(errors).toEqual([])
  })

  it('gives a long select list its own thin scroll bar', async () => {
    const { page } = await pages.open({ viewport: smallest })
    await page.getByRole('combobox', { name: 'many' }).click()
    const viewport = page.locator('[data-slot="select-content"] [data-slot="select-viewport"]')
    await viewport.waitFor()
    const bar = await viewport.evaluate((el) => ({
      width: getComputedStyle(el).scrollbarWidth,
      scrolls: el.scrollHeight > el.clientHeight,
      drawn: (el as HTMLElement).offsetWidth - el.clientWidth,
    }))
    expect(bar.scrolls).toBe(true)
    expect(bar.width).not.toBe('none')
    // Headless Chromium draws no scroll bars, so their width cannot be measured here.
    expect(bar.drawn).toBeLessThanOrEqual(8)
  })
})
