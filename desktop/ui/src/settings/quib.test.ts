import { describe, expect, it } from 'vitest'
import { joinLabels, machinesText, mcpCommandText, tierText } from './quib'

describe('quib texts', () => {
  it.each([
    [[], ''],
    [['claude code'], 'claude code'],
    [['a', 'b'], 'a and b'],
    [['a', 'b', 'c'], 'a, b and c'],
  ])('joins %j', (labels, text) => expect(joinLabels(labels)).toBe(text))

  it.each([
    [1, 'read'],
    [2, 'bounded changes'],
    [3, 'privileged'],
    [null, 'not set'],
    [7, 'not set'],
  ])('tier %j', (tier, text) => expect(tierText(tier)).toBe(text))

  it('names the machines', () => {
    const fleet = { granted: true, maxTier: 2, wholeSite: false, machineIds: [] as string[], adminUrl: null }
    expect(machinesText(fleet)).toBe('no machines')
    expect(machinesText({ ...fleet, machineIds: ['m1', 'm2'] })).toBe('m1, m2')
    expect(machinesText({ ...fleet, wholeSite: true, machineIds: ['m1'] })).toBe('the whole site')
  })

  it.each([
    [['/usr/bin/python3', "/opt/it's/quib.py"], `'/usr/bin/python3' '/opt/it'\\''s/quib.py'`],
    [['C:\\Zorvane\\python.exe', 'C:\\Zorvane\\quib.py'], '"C:\\Zorvane\\python.exe" "C:\\Zorvane\\quib.py"'],
  ])('quotes %j', (command, text) => expect(mcpCommandText(command as [string, string])).toBe(text))
})
