import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { describe, expect, it } from 'vitest'
import { radioItems } from './radio-group'

const SIZES = ['small', 'medium', 'large'] as const
type Size = (typeof SIZES)[number]

function Group({ start, refuse }: { start: Size | null; refuse?: Size }) {
  const [size, setSize] = useState<Size | null>(start)
  const radio = radioItems<Size | null>(SIZES, size, (s) => s !== refuse && setSize(s))
  return (
    <>
      <button type="button">before</button>
      <div role="radiogroup" aria-label="size">
        {SIZES.map((s) => (
          <button key={s} type="button" {...radio(s)} onClick={() => s !== refuse && setSize(s)}>
            {s}
          </button>
        ))}
      </div>
      <button type="button">after</button>
    </>
  )
}

const focusedName = () => document.activeElement?.textContent
const checked = () => screen.getAllByRole('radio').filter((r) => r.getAttribute('aria-checked') === 'true').map((r) => r.textContent)

describe('radioItems', () => {
  it.each([
    { start: 'medium', keys: '{ArrowRight}', focus: 'large', chosen: ['large'] },
    { start: 'large', keys: '{ArrowDown}', focus: 'small', chosen: ['small'] },
    { start: 'small', keys: '{ArrowLeft}', focus: 'large', chosen: ['large'] },
    { start: 'medium', keys: '{ArrowUp}{ArrowUp}', focus: 'large', chosen: ['large'] },
    { start: null, keys: '', focus: 'small', chosen: [] },
    { start: 'small', keys: '{ArrowRight}', refuse: 'medium', focus: 'medium', chosen: ['small'] },
  ] as const)('from $start, $keys focuses $focus and leaves $chosen chosen', async ({ start, keys, focus, chosen, ...rest }) => {
    const refuse = 'refuse' in rest ? rest.refuse : undefined
    render(<Group start={start} refuse={refuse} />)
    screen.getByRole('button', { name: 'before' }).focus()
    await userEvent.tab()
    if (keys) await userEvent.keyboard(keys)
    expect(focusedName()).toBe(focus)
    expect(checked()).toEqual(chosen)
  })

  it('is a single Tab stop, held by the chosen radio', async () => {
    render(<Group start="medium" />)
    screen.getByRole('button', { name: 'before' }).focus()
    await userEvent.tab()
    expect(focusedName()).toBe('medium')
    await userEvent.tab()
    expect(focusedName()).toBe('after')
    await userEvent.tab({ shift: true })
    expect(focusedName()).toBe('medium')
  })
})
