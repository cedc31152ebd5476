import { i18n, initI18n } from '../../core/i18n/i18n';
import type { AgentDefinition } from '../../core/settings/builtinAgents';
import {
  applyModelBinding,
  buildRunParams,
  buildSendContext,
  videoModelBinding,
  imageModelBinding,
  patchModelParams,
} from './binding';
import {
  buildImageRequest,
  chooseImageSize,
  findVideoModel,
  imageModelTable,
  parseAspectRatio,
  parseImageResponse,
  transparencyUnsupported,
  videoModelTable,
} from './media';

describe('image sizes', () => {
  it.each([
    ['gpt-image-2', '16:9', 'standard', '1536x864', true],
    ['gpt-image-2', '16:9', 'max', '3840x2160', true],
    ['gpt-image-2', '1:1', 'standard', '1024x1024', true],
    ['gpt-image-2', '10:1', 'standard', '2160x720', false],
    ['gpt-image-1', '16:9', 'max', '1536x1024', false],
    ['some-other', '9:16', 'high', '1024x1792', true],
  ] as const)('%s at %s (%s) is %s', (model, ratio, quality, size, exact) => {
    expect(chooseImageSize(model, parseAspectRatio(ratio), quality)).toEqual({ size, exact });
  });

  it('parses ratio texts', () => {
    expect(parseAspectRatio(' 4 X 3 ')).toEqual({ w: 4, h: 3 });
    expect(parseAspectRatio('2.35/1')).toEqual({ w: 2.35, h: 1 });
    expect(parseAspectRatio('16×9')).toEqual({ w: 16, h: 9 });
    expect(parseAspectRatio('0:1')).toBeUndefined();
    expect(parseAspectRatio('wide')).toBeUndefined();
  });

  it('asks for transparency only of models that can make it', () => {
    expect(
      buildImageRequest('gpt-image-1', {
        prompt: 'p',
        transparentBackground: true,
        referenceUrls: ['a', 'b', 'c', 'd', 'e'],
      }),
    ).toEqual({
      model: 'gpt-image-1',
      prompt: 'p',
      size: '1024x1024',
      quality: 'medium',
      background: 'transparent',
      output_format: 'png',
      image: ['a', 'b', 'c', 'd'],
      input_fidelity: 'high',
    });
    const two = buildImageRequest('gpt-image-2', { prompt: 'p', transparentBackground: true, quality: 'high' });
    expect(two).toEqual({
      model: 'gpt-image-2',
      prompt: 'p',
      size: '2048x2048',
      quality: 'high',
      response_format: 'url',
    });
    expect(transparencyUnsupported('gpt-image-2', true)).toBe(true);
    expect(transparencyUnsupported('gpt-image-1.5', true)).toBe(false);
  });
});

describe('image answers', () => {
  it.each([
    [{ data: [{ url: 'https://x/a.png' }, 'aGVsbG8='] }, { urls: ['https://x/a.png'], base64: ['aGVsbG8='] }],
    [
      { data: [{ finish_reason: 'safety' }] },
      {
        failure: {
          code: 'SAFETY',
          message: 'blocked by the safety filter. Rewrite the prompt in plainer, less sensitive terms.',
        },
      },
    ],
    [
      { data: [{ reason: 'OTHER' }] },
      { failure: { code: 'OTHER', message: 'upstream returned OTHER instead of an image.' } },
    ],
    [{ data: [{ note: 1 }] }, { failure: { code: 'no_image_in_data' } }],
    [{ data: [] }, { failure: { code: 'empty_data' } }],
    [{ error: { message: 'quota' } }, { failure: { code: 'upstream_error', message: 'quota' } }],
  ])('%o', (json, expected) => {
    expect(parseImageResponse(json)).toMatchObject(expected);
  });

  it('finds video models regardless of case, hyphens and blanks', () => {
    expect(findVideoModel('VEO-3.1')?.model).toBe('veo3.1');
    expect(findVideoModel('minimax h3')?.model).toBe('MiniMax-H3');
    expect(findVideoModel('kling')).toBeUndefined();
  });

  it('tables the recommended image models and the video models as Markdown, in catalogue order', () => {
    const images = imageModelTable().split('\n');
    expect(images.slice(0, 3)).toEqual([
      '| model | when to pick it |',
      '|---|---|',
      '| `gpt-image-2` | Default. Best all-rounder: follows long prompts closely, renders short text well, any aspect ratio. Long edge tops out around 1600px. Cheapest tier. |',
    ]);
    expect(images.slice(2).map((row) => /^\| `([^`]+)` \|/.exec(row)?.[1])).toEqual([
      'gpt-image-2',
      'gpt-image-2-vip',
      'gemini-nano-banana-2.1',
      'gemini-3-pro-image-preview',
      'gemini-3.1-flash-image-preview',
      'gpt-image-1.5',
      'gemini-2.5-flash-image',
    ]);
    const videos = videoModelTable().split('\n');
    expect(videos.slice(0, 2)).toEqual(['| model | when to pick it |', '|---|---|']);
    expect(videos.slice(2).map((row) => /^\| `([^`]+)` \|/.exec(row)?.[1])).toEqual([
      'veo3.1',
      'veo3.1-fast',
      'MiniMax-H3',
    ]);
  });
});

const AGENT: AgentDefinition = {
  id: 't',
  builtin: false,
  name: 't',
  description: '',
  icon: '',
  color: '',
  systemPrompt: ' Translate into {{uiLanguage}} ',
  modelStrategy: { kind: 'current' },
  skills: { all: true },
  params: { temperature: 0.3 },
  createdAt: 0,
  updatedAt: 0,
};

describe('model binding', () => {
  beforeAll(async () => {
    await initI18n();
    await i18n.changeLanguage('en-US');
  });
  afterAll(async () => {
    await i18n.changeLanguage('en-US');
  });

  it('fills the interface language into the preset prompt', async () => {
    expect(buildRunParams(undefined, AGENT, 'm', undefined).system_prompt).toBe('Translate into English');
    await i18n.changeLanguage('zh-CN');
    expect(buildRunParams(undefined, AGENT, 'm', undefined).system_prompt).toBe('Translate into Simplified Chinese');
    await i18n.changeLanguage('en-US');
  });

  it('drops the temperature of a model that refuses it and takes the per-model effort', () => {
    expect(buildRunParams(undefined, AGENT, 'm', { temperature: -1 }).temperature).toBeUndefined();
    expect(buildRunParams(undefined, AGENT, 'm', {}).temperature).toBe(0.3);
    const user = { settings: { modelParams: { m: { reasoningEffort: 'high' } } } };
    expect(buildRunParams(user, AGENT, 'm', {}).reasoning).toEqual({ effort: 'high' });
    expect(buildRunParams(user, AGENT, 'm', {}, 'off').reasoning).toEqual({ effort: 'none' });
  });

  it('returns the same context when the binding does not change, and switches otherwise', () => {
    const groups = [{ code: 'default', models: ['a', 'b'] }];
    const user = {
      uid: 'u',
      settings: { groupCode: 'default' },
      models: [
        { model: 'a', price: 1, cap: { tools: 1 as const } },
        { model: 'b', price: 1, cap: { temperature: -1 as const } },
      ],
    };
    const source = {
      currentUser: () => user,
      groups: () => groups,
      gatewayModel: () => undefined,
      taskModelOverrides: () => undefined,
    };
    const context = buildSendContext({
      user,
      agent: AGENT,
      model: 'a',
      groupCode: 'default',
      cap: { tools: 1 },
      serverAgentEnabled: true,
    });
    expect(context.searchOn).toBe(true);
    expect(applyModelBinding(source, context, { model: 'a', groupCode: 'default' })).toBe(context);
    const switched = applyModelBinding(source, context, { model: 'b', groupCode: 'default', effort: 'low' });
    expect(switched).not.toBe(context);
    expect(switched).toMatchObject({ model: 'b', cap: { temperature: -1 }, effortSetting: 'low' });
    expect(switched.params.temperature).toBeUndefined();
  });

  it('marks tools and hooks off from the preset', () => {
    const context = buildSendContext({
      user: undefined,
      agent: { ...AGENT, tools: 'none', hooks: false, skills: { all: false, tools: [], skills: ['x'] } },
      model: 'a',
      groupCode: 'g',
    });
    expect(context).toMatchObject({
      toolsOff: true,
      hooksOff: true,
      webEnabled: false,
      searchOn: false,
      agentSkills: { tools: [], skills: ['x'] },
    });
  });

  it.each([
    [undefined, undefined, true],
    [{ all: true as const, tools: [], skills: [] }, ['open_url'], false],
    [{ all: true as const, tools: [], skills: [] }, ['web_search'], true],
    [{ all: false as const, tools: ['web'], skills: [] }, undefined, true],
    [{ all: false as const, tools: ['shell'], skills: [] }, ['web_search'], false],
  ])('web search with selection %j and enabled skills %j: %s', (skills, enabledSkills, allowed) => {
    const context = buildSendContext({
      user: undefined,
      agent: skills ? { ...AGENT, skills } : AGENT,
      model: 'a',
      groupCode: 'g',
      cap: { tools: 1 },
      serverAgentEnabled: true,
      ...(enabledSkills ? { enabledSkills } : {}),
    });
    expect(context.webEnabled).toBe(allowed);
    expect(context.searchOn).toBe(allowed);
  });

  it('names veo3.1 without credits when the group has no such model', () => {
    const groups = [
      { code: 'default', models: ['gpt-image-2'], pricing: { 'gpt-image-2': { input_price: 4, type: 'times' } } },
    ];
    const user = { uid: 'u', allModels: [{ model: 'gpt-image-2', price: 4, type: 'times' }] };
    expect(videoModelBinding(user, groups)).toEqual({ model: 'veo3.1', options: [] });
    expect(imageModelBinding(user, groups)).toEqual({
      model: 'gpt-image-2',
      credits: 4,
      options: [{ model: 'gpt-image-2', credits: 4 }],
    });
  });

  it('removes empty per-model parameters', () => {
    expect(patchModelParams({ modelParams: { m: { reasoningEffort: 'high' } } }, 'm', { reasoningEffort: '' })).toEqual(
      {},
    );
    expect(patchModelParams({}, 'm', { requestFormat: 'claude' })).toEqual({ m: { requestFormat: 'claude' } });
  });
});
