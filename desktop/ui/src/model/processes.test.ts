import { describe, expect, it } from 'vitest'
import { orderedKeys, parseOrderedJson, stringifyOrdered } from './orderedJson'
import {
  addProcess,
  applyForm,
  duplicateProcess,
  expectedExecutables,
  formOf,
  launchModeBlocker,
  launchModeOf,
  moveProcess,
  newProcess,
  newProcessId,
  normalizeForm,
  NO_SCHEDULE_NOTE,
  priorityOf,
  processesOf,
  removeProcess,
  scheduleNote,
  uniqueProcessName,
  updateProcess,
  visibilityOf,
  withLaunchMode,
  type ConfigDocument,
  type ProcessForm,
  type ProcessRecord,
} from './processes'

const doc = (text: string) => parseOrderedJson(text) as ConfigDocument
const ids = (c: ConfigDocument) => processesOf(c).map((r) => r.id)

describe('new records', () => {
  it('a new record has the keys, order and defaults the agent expects', () => {
    expect(stringifyOrdered(newProcess('u1'))).toBe(
      '{"id":"u1","name":"untitled process","exe_path":"","file_path":"","cwd":"","priority":"Normal","visibility":"Normal","time_delay":"0","time_to_init":"10","relaunch_attempts":"5","launch_mode":"off","autolaunch":false,"schedules":null}',
    )
  })

  it('adding to a configuration without processes writes them as the last key', () => {
    const c = addProcess(doc('{"firebase":{"api_base":"x"},"environment":"prod","9":1}'), newProcess('u1'))
    expect(orderedKeys(c)).toEqual(['firebase', 'environment', '9', 'processes'])
    expect(ids(c)).toEqual(['u1'])
  })

  it('adding over a processes value that is no list replaces it in place', () => {
    const c = addProcess(doc('{"processes":"junk","tail":1}'), newProcess('u1'))
    expect(orderedKeys(c)).toEqual(['processes', 'tail'])
    expect(ids(c)).toEqual(['u1'])
  })

  it('names are compared trimmed', () => {
    const records = ['untitled process', 'untitled process 2', '  untitled process 3 '].map((name) => ({ name }))
    expect(uniqueProcessName(records)).toBe('untitled process 4')
    expect(uniqueProcessName([{ name: 'cam' }], 'show')).toBe('show')
  })

  it('ids are version-4 UUIDs', () => {
    expect(newProcessId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })
})

describe('duplicateProcess', () => {
  it.each([
    {
      what: 'cam while cam (copy) exists',
      text: '{"processes":[{"id":"a","name":"cam","autolaunch":true,"launch_mode":"always","schedules":[{"days":["mon"]}]},{"id":"b","name":"cam (copy)"}]}',
      want: '{"id":"n","name":"cam (copy 2)","autolaunch":false,"launch_mode":"off","schedules":[{"days":["mon"]}]}',
    },
    {
      what: 'no autolaunch stays without, launch mode is appended',
      text: '{"processes":[{"id":"a","name":"cam"}]}',
      want: '{"id":"n","name":"cam (copy)","launch_mode":"off"}',
    },
    {
      what: 'processId follows the new id',
      text: '{"processes":[{"processId":"a","id":"a","name":"x"}]}',
      want: '{"processId":"n","id":"n","name":"x (copy)","launch_mode":"off"}',
    },
  ])('$what', ({ text, want }) => {
    const c = duplicateProcess(doc(text), 'a', 'n')
    const copy = processesOf(c).at(-1)
    expect(stringifyOrdered(copy)).toBe(want)
  })

  it('copies nested values instead of sharing them', () => {
    const c = duplicateProcess(doc('{"processes":[{"id":"a","name":"x","schedules":[{"days":["mon"]}]}]}'), 'a', 'n')
    const [source, copy] = processesOf(c)
    expect(copy.schedules).not.toBe(source.schedules)
    expect(copy.schedules).toEqual(source.schedules)
  })

  it('fails for a process that is gone', () => {
    expect(() => duplicateProcess(doc('{"processes":[]}'), 'a', 'n')).toThrow('process a is no longer in config.json')
  })
})

describe('moveProcess and removeProcess', () => {
  const c = doc('{"processes":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}]}')

  it.each([
    { id: 'a', to: 2, want: ['b', 'c', 'a', 'd'] },
    { id: 'd', to: 0, want: ['d', 'a', 'b', 'c'] },
    { id: 'b', to: 3, want: ['a', 'c', 'd', 'b'] },
    { id: 'b', to: 1, want: ['a', 'b', 'c', 'd'] },
    { id: 'b', to: 4, want: ['a', 'b', 'c', 'd'] },
    { id: 'b', to: -1, want: ['a', 'b', 'c', 'd'] },
    { id: 'zz', to: 0, want: ['a', 'b', 'c', 'd'] },
  ])('move $id to $to', ({ id, to, want }) => {
    expect(ids(moveProcess(c, id, to))).toEqual(want)
  })

  it('remove drops every record of the id and leaves the list alone for an unknown one', () => {
    const twice = doc('{"processes":[{"id":"a"},{"id":"b"},{"id":"a"}]}')
    expect(ids(removeProcess(twice, 'a'))).toEqual(['b'])
    expect(ids(removeProcess(twice, 'zz'))).toEqual(['a', 'b', 'a'])
  })
})

describe('updateProcess', () => {
  it('replaces the first record of the id with the change of a copy', () => {
    const c = doc('{"processes":[{"id":"a","name":"x","x-extra":1},{"id":"a","name":"y"}]}')
    const seen: ProcessRecord[] = []
    const next = updateProcess(c, 'a', (r) => {
      seen.push(r)
      return withLaunchMode(r, 'always')
    })
    expect(seen[0]).not.toBe(processesOf(c)[0])
    expect(stringifyOrdered(processesOf(next))).toBe(
      '[{"id":"a","name":"x","x-extra":1,"launch_mode":"always","autolaunch":true},{"id":"a","name":"y"}]',
    )
  })

  it('fails for a process that is gone', () => {
    expect(() => updateProcess(doc('{}'), 'a', (r) => r)).toThrow('process a is no longer in config.json')
  })
})

describe('reading a record', () => {
  it.each([
    { record: { launch_mode: 'scheduled' }, mode: 'scheduled' },
    { record: { launch_mode: 'weird', autolaunch: true }, mode: 'always' },
    { record: { launch_mode: 'weird' }, mode: 'off' },
    { record: { autolaunch: 1 }, mode: 'always' },
  ])('launch mode of $record', ({ record, mode }) => {
    expect(launchModeOf(record)).toBe(mode)
  })

  it.each([
    { record: { priority: 'High', visibility: 'Hide' }, priority: 'High', visibility: 'Hidden' },
    { record: { priority: 'high', visibility: 'Hidden' }, priority: 'Normal', visibility: 'Hidden' },
    { record: { visibility: 'hidden' }, priority: 'Normal', visibility: 'Normal' },
  ])('priority and visibility of $record', ({ record, priority, visibility }) => {
    expect(priorityOf(record)).toBe(priority)
    expect(visibilityOf(record)).toBe(visibility)
  })

  it('text keys of any type read as text', () => {
    expect(formOf({ name: null, time_delay: 7, cwd: true })).toEqual({
      name: '',
      exe_path: '',
      file_path: '',
      cwd: 'true',
      time_delay: '7',
      time_to_init: '',
      relaunch_attempts: '',
    })
  })
})

describe('forms', () => {
  const form = (over: Partial<ProcessForm>): ProcessForm => ({ ...formOf({}), name: 'n', ...over })

  it.each([
    { field: 'time_delay', typed: 'abc', saved: '0' },
    { field: 'time_delay', typed: ' 30 ', saved: '30' },
    { field: 'time_delay', typed: '-1', saved: '0' },
    { field: 'time_delay', typed: '1e3', saved: '1000' },
    { field: 'time_delay', typed: '+5', saved: '5' },
    { field: 'time_delay', typed: '1e21', saved: '0' },
    { field: 'time_delay', typed: '0.5', saved: '0.5' },
    { field: 'time_delay', typed: 'Infinity', saved: '0' },
    { field: 'time_delay', typed: '0x10', saved: '16' },
    { field: 'time_to_init', typed: '5', saved: '10' },
    { field: 'time_to_init', typed: '10', saved: '10' },
    { field: 'time_to_init', typed: '12.5', saved: '12.5' },
    { field: 'time_to_init', typed: '', saved: '10' },
    { field: 'relaunch_attempts', typed: '2.5', saved: '5' },
    { field: 'relaunch_attempts', typed: '5.0', saved: '5' },
    { field: 'relaunch_attempts', typed: '0', saved: '0' },
    { field: 'relaunch_attempts', typed: '', saved: '5' },
    { field: 'name', typed: '  cam  ', saved: 'cam' },
  ] as const)('$field typed $typed saves $saved', ({ field, typed, saved }) => {
    expect(normalizeForm(form({ [field]: typed }))[field]).toBe(saved)
  })

  it('a saved form turns stored numbers into text and appends missing keys in form order', () => {
    const record = { id: 'a', time_delay: 7, extra: 1 } as ProcessRecord
    expect(formOf(record).time_delay).toBe('7')
    const saved = applyForm(record, normalizeForm(formOf(record)))
    expect(stringifyOrdered(saved)).toBe(
      '{"id":"a","time_delay":"7","extra":1,"name":"","exe_path":"","file_path":"","cwd":"","time_to_init":"10","relaunch_attempts":"5"}',
    )
  })
})

describe('launchModeBlocker', () => {
  const pathRequired = 'an exe path is required before a launch mode can be set'
  it.each([
    { record: { name: ' ', exe_path: 'a.exe' }, want: 'name is required before a launch mode can be set' },
    { record: { name: 'x', exe_path: '  ' }, want: pathRequired },
    { record: { name: 'x', exe_path: 'a.exe' }, want: undefined },
  ])('$record', ({ record, want }) => {
    expect(launchModeBlocker(record, pathRequired)).toBe(want)
  })
})

describe('scheduleNote', () => {
  it.each([
    {
      what: 'a second block without days or ranges is skipped',
      schedules: [{ days: ['mon', 'tue'], ranges: [{ start: '09:00', stop: '17:00' }] }, {}],
      want: 'mon, tue: 09:00-17:00',
    },
    {
      what: 'a block without days reads all days',
      schedules: [{ ranges: [{ start: '08:00', stop: '09:00' }, { start: '', stop: '1' }, { start: '10:00', stop: '11:00' }] }],
      want: 'all days: 08:00-09:00, 10:00-11:00',
    },
    {
      what: 'blocks are joined',
      schedules: [
        { days: ['sat'], ranges: [{ start: '1', stop: '2' }] },
        { days: [], ranges: [{ start: '3', stop: '4' }] },
      ],
      want: 'sat: 1-2 | all days: 3-4',
    },
    { what: 'null', schedules: null, want: NO_SCHEDULE_NOTE },
    { what: 'entries that are no objects', schedules: [null, 3, 'x'], want: NO_SCHEDULE_NOTE },
  ])('$what', ({ schedules, want }) => {
    expect(scheduleNote({ schedules } as ProcessRecord)).toBe(want)
  })
})

describe('expectedExecutables', () => {
  it.each([
    { platform: 'windows', path: 'C:/apps/show.exe', want: ['C:/apps/show.exe', 'show.exe'] },
    { platform: 'windows', path: 'D:\\run.CMD', want: ['cmd.exe'] },
    { platform: 'windows', path: 'x.bat ', want: ['cmd.exe'] },
    { platform: 'windows', path: 'show.exe', want: ['show.exe'] },
    { platform: 'windows', path: 'C:\\apps\\', want: ['C:\\apps\\'] },
    { platform: 'windows', path: '  ', want: [] },
    { platform: 'linux', path: '/opt/show/show', want: ['/opt/show/show', 'show'] },
    { platform: 'linux', path: '/srv/run.sh', want: ['/srv/run.sh', 'run.sh'] },
    { platform: 'linux', path: '/srv/old/run.bat', want: ['/srv/old/run.bat', 'run.bat'] },
    { platform: 'linux', path: 'show', want: ['show'] },
    { platform: 'linux', path: '/opt/', want: ['/opt/'] },
    { platform: 'linux', path: '', want: [] },
    { platform: 'macos', path: '/Applications/Show.app', want: ['/Applications/Show.app', 'Show.app'] },
  ] as const)('$platform $path', ({ platform, path, want }) => {
    expect(expectedExecutables({ exe_path: path }, platform)).toEqual(want)
  })
})
