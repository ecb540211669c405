import { render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { ErrorCallout, FailureCallout, InfoCallout } from './callouts'

describe('ErrorCallout', () => {
  it.each([
    { name: 'no message', message: undefined },
    { name: 'null', message: null },
    { name: 'empty text', message: '' },
  ])('draws nothing for $name', ({ message }) => {
    const { container } = render(<ErrorCallout message={message} id="err" />)
    expect(container).toBeEmptyDOMElement()
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('announces its message as an alert under the given id', () => {
    render(<ErrorCallout message="could not save" id="save-error" />)
    const alert = screen.getByRole('alert')
    expect(alert).toHaveAttribute('id', 'save-error')
    expect(alert).toHaveTextContent(/^could not save$/)
  })
})

describe('InfoCallout', () => {
  it('is an alert whose icon stays out of the accessible text', () => {
    render(
      <InfoCallout testId="hint">
        <p>first</p>
        <p>second</p>
      </InfoCallout>,
    )
    const alert = screen.getByTestId('hint')
    expect(alert).toHaveAttribute('role', 'alert')
    expect(alert).toHaveTextContent(/^firstsecond$/)
    for (const svg of alert.querySelectorAll('svg')) expect(svg).toHaveAttribute('aria-hidden', 'true')
  })
})

describe('FailureCallout', () => {
  it.each([
    { name: 'a title', title: 'pairing failed', text: /^pairing failedtoken expired$/, paragraphs: 2 },
    { name: 'no title', title: undefined, text: /^token expired$/, paragraphs: 1 },
    { name: 'an empty title', title: '', text: /^token expired$/, paragraphs: 1 },
  ])('with $name says the failure, then the raw text as written', ({ title, text, paragraphs }) => {
    render(<FailureCallout testId="failure" title={title} detail="token expired" />)
    const alert = screen.getByTestId('failure')
    expect(alert).toHaveAttribute('role', 'alert')
    expect(alert).toHaveTextContent(text)
    const shown = alert.querySelectorAll('p')
    expect(shown).toHaveLength(paragraphs)
    expect(shown[shown.length - 1]).toHaveClass('font-mono', 'whitespace-pre-wrap')
  })
})
