// 桌宠助手: the pet's own settings.
export { PetSettingsTab as PetTab } from '../../pet/PetSettings';
