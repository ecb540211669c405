import { describe, expect, it } from 'vitest'
import { allowsNativeMenu } from './contextMenu'

function inBody(html: string): Element {
  document.body.innerHTML = html
  return document.querySelector('[data-target]')!
}

describe('allowsNativeMenu', () => {
  it.each([
    ['a text input', '<input data-target>', true],
    ['a search field', '<input type="search" data-target>', true],
    ['a text area', '<textarea data-target></textarea>', true],
    ['text inside editable content', '<div contenteditable="true"><b data-target>x</b></div>', true],
    ['a checkbox', '<input type="checkbox" data-target>', false],
    ['a button', '<button data-target>x</button>', false],
    ['content switched out of editing', '<div contenteditable="false"><span data-target>x</span></div>', false],
    ['plain page space', '<div data-target></div>', false],
  ])('%s: %s', (_what, html, want) => {
    expect(allowsNativeMenu(inBody(html))).toBe(want)
  })
})
